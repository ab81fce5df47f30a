#pragma once

#include "Following.h"

#include <params/AbSlots.h>
#include <presets/PresetLibrary.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace qm
{

/** The header's preset control: previous and next buttons around a box with the current preset's name,
    marked with "*" while the settings differ from the preset's, that opens the preset menu (the defaults,
    the factory and the user presets, unreadable user files greyed, "Save as..." and "Delete"). The name is
    the active A/B slot's, kept by the processor. Loading a preset is one step for the host; a damaged user
    preset is refused with a message and changes nothing. Questions and messages are asynchronous dialogs
    inside dialogParent (the product window, above everything the knob panel paints over its children),
    centred over this control's parent when dialogParent holds it, drawn in this control's look; never modal
    loops. Message thread only; store, slots and
    dialogParent must outlive it. */
class PresetControl : public juce::Component, public Following
{
public:
    PresetControl (juce::AudioProcessorValueTreeState& store, AbSlots& slots, std::unique_ptr<PresetLibrary> library,
                   juce::Component& dialogParent);
    ~PresetControl() override;

    /** Called after a preset changed parameters (the window drops its EQ history then). */
    std::function<void()> onSettingsLoaded;

    /** What the box shows for no preset: the settings are then measured against every default. */
    static constexpr const char* defaultName = "Default";
    /** Menu item ids besides the presets (which are 1 + their index in the list). */
    static constexpr int defaultItem = 10000, saveItem = 10001, deleteItem = 10002;

    /** Loads a preset: its values if it can be read (false and a message otherwise, nothing changed). */
    bool load (const PresetEntry& entry);
    /** Loads the readable preset delta places from the current one in the list, wrapping round; with no
        current preset in the list, the first (next) or the last (previous). */
    void step (int delta);
    /** Opens the preset menu under the name box. */
    void showMenu();
    /** What the menu shows now (built from the library's list each time). */
    juce::PopupMenu buildMenu();
    /** The action of a menu item id; 0 (menu dismissed) does nothing. */
    void menuItemChosen (int itemId);
    /** Asks for a name and saves the settings as a user preset under it (asking before replacing one). */
    void askToSave();
    /** Asks, then deletes the current user preset. */
    void askToDelete();

    /** The name shown and whether the settings differ from that preset's (read anew by refresh()). */
    juce::String getShownName() const;
    bool isModified() const noexcept { return modified; }
    /** The question or message showing now, or null. */
    juce::AlertWindow* getDialog() noexcept { return dialog.get(); }
    PresetLibrary& getLibrary() noexcept { return *library; }

    juce::Button& getPreviousButton() noexcept { return previous; }
    juce::Button& getNextButton() noexcept { return next; }
    juce::Button& getNameBox() noexcept { return nameBox; }

    /** Takes the name and the modified mark anew (also every 100 ms while following). */
    void refresh() override;
    /** Follows changes made elsewhere ten times a second while on; off while the window cannot be seen. */

    static constexpr int preferredWidth = 330;
    static constexpr int preferredHeight = 24;

    void resized() override;

private:
    /** A flat button with a chevron pointing left or right. */
    struct Chevron : juce::Button
    {
        Chevron (const juce::String& name, bool pointsLeft);
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
        bool left;
    };

    /** The name box, drawn like the look's combo box, with the modified mark after the name. */
    struct NameBox : juce::Button
    {
        NameBox();
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
        juce::String name;
        bool modified = false, isDefault = true;
    };

    void applied (const juce::String& presetName, const PresetValues& values, int changedCount);
    void save (const juce::String& name);
    /** Shows an asynchronous dialog over dialogParent; done gets the button's result (0 when dismissed). */
    void showDialog (std::unique_ptr<juce::AlertWindow> window, std::function<void (int)> done);
    void showMessage (const juce::String& title, const juce::String& text);
    std::unique_ptr<juce::AlertWindow> makeDialog (const juce::String& title, const juce::String& text);

    juce::AudioProcessorValueTreeState& store;
    AbSlots& slots;
    std::unique_ptr<PresetLibrary> library;
    juce::Component& dialogParent;

    Chevron previous { "Previous preset", true }, next { "Next preset", false };
    NameBox nameBox;
    std::unique_ptr<juce::AlertWindow> dialog;

    // the entries the open menu lists, so an item id means what it showed
    std::vector<PresetEntry> menuEntries;
    // the values the shown preset holds, read when the name or the slots change
    std::optional<PresetValues> reference;
    juce::String referenceName;
    int referenceVersion = -1;
    bool modified = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetControl)
};

} // namespace qm
