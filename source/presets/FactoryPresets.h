#pragma once

#include <vector>

namespace qm
{

/** One factory preset as it is written in the source: a name and the parameters it moves away from their
    defaults, each in its own units (a choice by the name it shows). Everything else keeps its default. */
struct FactoryPreset
{
    struct Setting
    {
        const char* id;
        float value = 0.0f;           // a float parameter's plain value
        const char* choice = nullptr; // or a choice parameter's choice name
    };

    const char* name;
    std::vector<Setting> settings;
};

/** The factory presets in the order the window and the tools list them. */
const std::vector<FactoryPreset>& factoryPresets();

} // namespace qm
