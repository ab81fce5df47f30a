#pragma once

namespace qm::ParamId
{
// The twenty parameters outside the EQ bands, in host order.
inline constexpr const char* bypass = "bypass";
inline constexpr const char* hpf = "hpf";
inline constexpr const char* hthr = "hthr";
inline constexpr const char* hbyp = "hbyp";
inline constexpr const char* hratio = "hratio";
inline constexpr const char* hmk = "hmk";
inline constexpr const char* width = "width";
inline constexpr const char* rng = "rng";
inline constexpr const char* soft = "soft";
inline constexpr const char* lo = "lo";
inline constexpr const char* hi = "hi";
inline constexpr const char* listen = "listen";
inline constexpr const char* body = "body";
inline constexpr const char* bodybyp = "bodybyp";
inline constexpr const char* cthr = "cthr";
inline constexpr const char* cbyp = "cbyp";
inline constexpr const char* enh = "enh";
inline constexpr const char* enhbyp = "enhbyp";
inline constexpr const char* enhad = "enhad";
inline constexpr const char* out = "out";

// Parameters added later, after the EQ band parameters, so that the host ids of the earlier ones stay.
// A state block saved before they existed sounded as their defaults do, so it restores the defaults.
inline constexpr const char* hfocus = "hfocus";
inline constexpr const char* laterIds[] = { hfocus };

/** Prefix of every EQ band id and of the global EQ bypass "fqbyp". */
inline constexpr const char* eqPrefix = "fq";
} // namespace qm::ParamId
