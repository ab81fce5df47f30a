#include "RealFft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>

namespace qm
{

namespace
{
// FFTW's planner is not thread-safe, and several plug-in instances may be prepared at once.
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}

// Our lock does not cover other plug-ins in the same host process that plan with the same FFTW library,
// so the planner guards itself from the moment this library is loaded.
const bool plannerThreadSafe = []
{
    fftwf_make_planner_thread_safe();
    return true;
}();
} // namespace

void RealFft::Free::operator() (float* p) const noexcept
{
    fftwf_free (p);
}

RealFft::Buffer RealFft::allocate (size_t numFloats)
{
    Buffer buffer (static_cast<float*> (fftwf_malloc (sizeof (float) * numFloats)));
    if (buffer == nullptr)
        throw std::bad_alloc();
    std::memset (buffer.get(), 0, sizeof (float) * numFloats);
    return buffer;
}

RealFft::~RealFft()
{
    release();
}

void RealFft::release() noexcept
{
    const std::lock_guard<std::mutex> guard (plannerLock());
    if (forwardPlan != nullptr)
        fftwf_destroy_plan (static_cast<fftwf_plan> (forwardPlan));
    if (inversePlan != nullptr)
        fftwf_destroy_plan (static_cast<fftwf_plan> (inversePlan));
    forwardPlan = inversePlan = nullptr;
    n = 0;
}

void RealFft::prepare (int order)
{
    const int newSize = 1 << order;
    if (newSize == n && forwardPlan != nullptr)
        return;
    release();

    // plans are made on scratch buffers from the same allocator, so every buffer from allocate() has
    // the alignment they were made for and the new-array execute functions apply
    auto time = allocate ((size_t) newSize);
    auto spectrum = allocate ((size_t) (2 * (newSize / 2 + 1)));
    auto* bins = reinterpret_cast<fftwf_complex*> (spectrum.get());

    const std::lock_guard<std::mutex> guard (plannerLock());
    forwardPlan = fftwf_plan_dft_r2c_1d (newSize, time.get(), bins, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d (newSize, bins, time.get(), FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    n = newSize;
}

void RealFft::forward (const float* time, float* spectrum) const noexcept
{
    // FFTW's out-of-place real forward transform leaves its input alone; the cast only meets its API
    fftwf_execute_dft_r2c (static_cast<fftwf_plan> (forwardPlan), const_cast<float*> (time),
                           reinterpret_cast<fftwf_complex*> (spectrum));
}

void RealFft::inverse (float* spectrum, float* time) const noexcept
{
    fftwf_execute_dft_c2r (static_cast<fftwf_plan> (inversePlan), reinterpret_cast<fftwf_complex*> (spectrum), time);
}

} // namespace qm
