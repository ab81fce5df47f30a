/*
 * Implements the header's preset control. The chevrons step through the readable presets, and the
 * name box opens a menu built from a fresh library listing. Loading applies the values to the
 * parameter store and records the name in the A/B slots. refresh, called once when following
 * starts and then on the Following timer, compares the store with cached reference values and
 * reads the library again only when the slots' preset name or version changes. Only one dialog is
 * held at a time: showing a new one replaces the old, and the old one's answer is then ignored.
 * Menu item ids map to the entry list captured when the menu was built.
 */
#include "PresetControl.h"

#include <editor/Palette.h>

#include <params/ParameterValues.h>

namespace qm
{
namespace
{
// Wraps the name between two fixed UTF-8 marks for the dialog texts.
juce::String quoted (const juce::String& name)
{
    return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9c")) + name
           + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x9d"));
}

juce::Font nameFont()
{
    return juce::Font (14.0f, juce::Font::plain);
}
} // namespace

PresetControl::Chevron::Chevron (const juce::String& name, bool pointsLeft) : juce::Button (name), left (pointsLeft)
{
    getProperties().set ("qmFlat", true);
    setColour (juce::TextButton::buttonColourId, kPanel);
    setTooltip (name);
}

void PresetControl::Chevron::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    getLookAndFeel().drawButtonBackground (g, *this, findColour (juce::TextButton::buttonColourId), highlighted, down);
    // cx is nudged half a pixel toward the tip, and the sign of dx flips the shape. With left set,
    // dx = -2.5, so the ends sit at cx + 2.5 and the tip at cx - 2.5.
    const float cx = (float) getWidth() / 2.0f + (left ? -0.5f : 0.5f), cy = (float) getHeight() / 2.0f;
    const float dx = left ? -2.5f : 2.5f;
    juce::Path p;
    p.startNewSubPath (cx - dx, cy - 5.0f);
    p.lineTo (cx + dx, cy);
    p.lineTo (cx - dx, cy + 5.0f);
    g.setColour (kCyan.withAlpha (isEnabled() ? 0.9f : 0.2f));
    g.strokePath (p, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

PresetControl::NameBox::NameBox() : juce::Button ("Preset")
{
    setTooltip ("Presets");
}

void PresetControl::NameBox::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Inset by 0.75 px, so the 0.7 px outline stays inside the bounds.
    const auto r = getLocalBounds().toFloat().reduced (0.75f);
    g.setColour (down ? kPanel.brighter (0.12f) : (highlighted ? kPanel.brighter (0.06f) : kPanel));
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (kCyan.withAlpha (0.5f));
    g.drawRoundedRectangle (r, 5.0f, 0.7f);

    const float cx = (float) getWidth() - 15.0f, cy = (float) getHeight() / 2.0f;
    juce::Path arrow;
    arrow.startNewSubPath (cx - 4.0f, cy - 2.0f);
    arrow.lineTo (cx, cy + 2.0f);
    arrow.lineTo (cx + 4.0f, cy - 2.0f);
    g.setColour (kCyan.withAlpha (0.9f));
    g.strokePath (arrow, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // the name, shortened with an ellipsis when it must, and the mark right after it
    const auto font = nameFont();
    g.setFont (font);
    const int markWidth = modified ? juce::roundToInt (font.getStringWidthFloat (" *")) + 1 : 0;
    // The text area starts at x = 10 and leaves 28 px on the right for the arrow, which is drawn
    // 15 px from the edge.
    const auto area = juce::Rectangle<int> (10, 0, juce::jmax (0, getWidth() - 38), getHeight());
    // The name takes at most its own width, less the room for the mark, so the mark sits right
    // after a short name. A long name is cut with an ellipsis by drawText's last argument.
    const int nameWidth = juce::jmin (area.getWidth() - markWidth, (int) std::ceil (font.getStringWidthFloat (name)));
    // The default name is dimmed only while unmodified; a marked default shows in full cream.
    g.setColour (isDefault && !modified ? kCream.withAlpha (0.6f) : kCream);
    g.drawText (name, area.withWidth (juce::jmax (0, nameWidth)), juce::Justification::centredLeft, true);
    if (modified)
    {
        g.setColour (kDynOrange);
        g.drawText (" *", area.withX (area.getX() + nameWidth).withWidth (markWidth), juce::Justification::centredLeft,
                    false);
    }
}

PresetControl::PresetControl (juce::AudioProcessorValueTreeState& s, AbSlots& abSlots,
                              std::unique_ptr<PresetLibrary> presets, juce::Component& parentForDialogs)
    : store (s), slots (abSlots), library (std::move (presets)), dialogParent (parentForDialogs)
{
    previous.onClick = [this] { step (-1); };
    next.onClick = [this] { step (1); };
    nameBox.onClick = [this] { showMenu(); };
    addAndMakeVisible (previous);
    addAndMakeVisible (nameBox);
    addAndMakeVisible (next);

    // Sizing here runs resized, so the buttons are placed before the first paint.
    setSize (preferredWidth, preferredHeight);
    // Runs one refresh at once, so slots, library and store must already be usable.
    setFollowing (true);
}

PresetControl::~PresetControl()
{
    // Stops the timer first, so no refresh runs on a half-destroyed control, then deletes any open
    // dialog.
    setFollowing (false);
    dialog.reset();
}

void PresetControl::resized()
{
    const int h = getHeight();
    // Example at width 330: previous covers 0 to 24, the name box 26 to 304 (278 px), and next 306
    // to 330, leaving 2 px gaps.
    previous.setBounds (0, 0, 24, h);
    next.setBounds (getWidth() - 24, 0, 24, h);
    nameBox.setBounds (26, 0, juce::jmax (0, getWidth() - 52), h);
}

juce::String PresetControl::getShownName() const
{
    return nameBox.name + (modified ? " *" : "");
}

void PresetControl::refresh()
{
    const auto name = slots.getPreset();
    const int version = slots.getVersion();
    // the library is read only when the name or the slots change: a listing reads every user file
    if (name != referenceName || version != referenceVersion)
    {
        // referenceVersion starts at -1, so the first refresh always reads. An empty name compares
        // against the defaults.
        if (name.isEmpty())
            reference = PresetLibrary::defaultValues();
        else if (const auto entry = library->find (name))
            reference = library->values (*entry);
        else
            reference.reset(); // deleted or renamed outside: nothing to compare with
        referenceName = name;
        referenceVersion = version;
    }

    // With no reference, nothing is marked modified.
    const bool nowModified = reference && ParameterValues::anyDiffer (store, *reference);
    const auto shown = name.isEmpty() ? juce::String (defaultName) : name;
    // Repaints only when the name or the mark changes, so timer ticks that find no change cost no
    // paint.
    if (shown != nameBox.name || nowModified != modified)
    {
        nameBox.name = shown;
        nameBox.isDefault = name.isEmpty();
        nameBox.modified = modified = nowModified;
        nameBox.repaint();
    }
}

bool PresetControl::load (const PresetEntry& entry)
{
    // Unreadable entries are not read at all and take the same refusal path as a failed read.
    const auto values = entry.readable ? library->values (entry) : std::nullopt;
    if (!values)
    {
        showMessage ("Preset not loaded", quoted (entry.name)
                                              + " cannot be read: the file is damaged or is no preset of this "
                                                "plug-in. Nothing was changed.");
        return false;
    }
    // apply returns how many parameters changed; that count decides in applied whether
    // onSettingsLoaded runs.
    applied (entry.name, *values, ParameterValues::apply (store, *values));
    return true;
}

void PresetControl::applied (const juce::String& presetName, const PresetValues& values, int changedCount)
{
    // setPreset may move the slots' version, so the version is recorded after it. The refresh
    // below then keeps these values instead of reading the file again.
    slots.setPreset (presetName);
    reference = values;
    referenceName = presetName;
    referenceVersion = slots.getVersion();
    refresh();
    // A load that changed nothing keeps the EQ history.
    if (changedCount > 0 && onSettingsLoaded)
        onSettingsLoaded();
}

void PresetControl::step (int delta)
{
    // The list is read anew on every step, so files added or removed elsewhere are seen.
    std::vector<PresetEntry> readable;
    for (auto& entry : library->list())
        if (entry.readable)
            readable.push_back (std::move (entry));
    if (readable.empty())
        return;

    const auto current = slots.getPreset();
    const int n = (int) readable.size();
    int index = -1;
    // An empty current name skips the search. If names repeat, the last match wins.
    for (int i = 0; i < n && current.isNotEmpty(); ++i)
        if (readable[(size_t) i].name == current)
            index = i;
    // Wraps in both directions: with n = 5, index 0 and delta -1 gives ((-1 % 5) + 5) % 5 = 4.
    // With no match, next goes to 0 and previous to n - 1.
    const int target = index < 0 ? (delta > 0 ? 0 : n - 1) : ((index + delta) % n + n) % n;
    load (readable[(size_t) target]);
}

juce::PopupMenu PresetControl::buildMenu()
{
    // Kept in a member, so the asynchronous choice looks up the same list the menu showed.
    menuEntries = library->list();
    const auto current = slots.getPreset();

    juce::PopupMenu menu;
    menu.addItem (defaultItem, defaultName, true, current.isEmpty());
    bool userHeading = false;
    menu.addSectionHeader ("Factory");
    bool currentIsUser = false;
    for (size_t i = 0; i < menuEntries.size(); ++i)
    {
        const auto& entry = menuEntries[i];
        const int id = (int) i + 1;
        // The "User" heading goes before the first non-factory entry, so the listing's order
        // decides the grouping.
        if (!entry.factory && !userHeading)
        {
            menu.addSectionHeader ("User");
            userHeading = true;
        }
        if (entry.readable)
            menu.addItem (id, entry.name, true, entry.name == current);
        else
            menu.addItem (id, entry.name + "  (unreadable)", false, false);
        // Delete is enabled only when the current name belongs to a user entry.
        currentIsUser = currentIsUser || (!entry.factory && entry.name == current);
    }
    menu.addSeparator();
    menu.addItem (saveItem, "Save as...");
    menu.addItem (deleteItem, currentIsUser ? "Delete " + quoted (current) : juce::String ("Delete"), currentIsUser);
    return menu;
}

void PresetControl::showMenu()
{
    // The menu answers later; a control deleted meanwhile ignores the choice.
    juce::Component::SafePointer<PresetControl> safe (this);
    buildMenu().showMenuAsync (juce::PopupMenu::Options()
                                   .withTargetComponent (&nameBox)
                                   .withMinimumWidth (nameBox.getWidth())
                                   .withStandardItemHeight (20),
                               [safe] (int itemId)
                               {
                                   if (safe != nullptr)
                                       safe->menuItemChosen (itemId);
                               });
}

void PresetControl::menuItemChosen (int itemId)
{
    // The default item applies the defaults under an empty name, which the box shows as
    // defaultName. An id of 0 matches no branch.
    if (itemId == defaultItem)
    {
        const auto values = PresetLibrary::defaultValues();
        applied ({}, values, ParameterValues::apply (store, values));
    }
    else if (itemId == saveItem)
        askToSave();
    else if (itemId == deleteItem)
        askToDelete();
    else if (itemId >= 1 && itemId <= (int) menuEntries.size())
        load (menuEntries[(size_t) itemId - 1]);
}

std::unique_ptr<juce::AlertWindow> PresetControl::makeDialog (const juce::String& title, const juce::String& text)
{
    auto window = std::make_unique<juce::AlertWindow> (title, text, juce::MessageBoxIconType::NoIcon);
    window->setColour (juce::AlertWindow::backgroundColourId, kPanel);
    window->setColour (juce::AlertWindow::textColourId, kCream);
    window->setColour (juce::AlertWindow::outlineColourId, kCyan.withAlpha (0.5f));
    return window;
}

void PresetControl::showDialog (std::unique_ptr<juce::AlertWindow> window, std::function<void (int)> done)
{
    // Assigning here destroys any dialog still showing; its callback then finds a different dialog
    // and returns.
    dialog = std::move (window);
    // inside the window, not a window of its own: it scales with the editor and never hides behind the host
    dialog->setLookAndFeel (&getLookAndFeel());
    dialogParent.addAndMakeVisible (*dialog);
    auto over = dialogParent.getLocalBounds();
    // Centres over this control's parent, converted into dialogParent's coordinates, when
    // dialogParent holds it; otherwise over the whole dialogParent.
    if (auto* panel = getParentComponent(); panel != nullptr && dialogParent.isParentOf (panel))
        over = dialogParent.getLocalArea (panel, panel->getLocalBounds());
    dialog->setBounds (dialog->getBounds().withCentre (over.getCentre()));
    juce::Component::SafePointer<PresetControl> safe (this);
    auto* shown = dialog.get();
    // The dialog takes keyboard focus, and the unique_ptr, not the modal manager, owns it, so it
    // is not deleted on dismissal.
    dialog->enterModalState (true,
                             juce::ModalCallbackFunction::create (
                                 [safe, shown, done] (int result)
                                 {
                                     // a dialog replaced or deleted before it was answered answers nothing
                                     if (safe == nullptr || safe->dialog.get() != shown)
                                         return;
                                     // kept until done has run: done may read its text box or open the next
                                     auto finished = std::move (safe->dialog);
                                     // Hidden at once; it is destroyed when the callback returns,
                                     // after done.
                                     finished->setVisible (false);
                                     done (result);
                                 }),
                             false);
}

void PresetControl::showMessage (const juce::String& title, const juce::String& text)
{
    auto window = makeDialog (title, text);
    // Return and Escape both answer 1, and the empty done ignores it.
    window->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));
    showDialog (std::move (window), [] (int) {});
}

void PresetControl::askToSave()
{
    const auto current = slots.getPreset();
    const auto entry = current.isEmpty() ? std::nullopt : library->find (current);
    auto window = makeDialog ("Save preset", "Name of the user preset:");
    // The box is filled in only when the current preset is a user one; a factory preset or no
    // preset starts it empty.
    window->addTextEditor ("name", entry && !entry->factory ? current : juce::String());
    if (auto* editor = window->getTextEditor ("name"))
    {
        editor->setColour (juce::TextEditor::backgroundColourId, kBg);
        editor->setColour (juce::TextEditor::textColourId, kCream);
        editor->setColour (juce::TextEditor::outlineColourId, kCream.withAlpha (0.3f));
        editor->setColour (juce::TextEditor::focusedOutlineColourId, kCyan);
        editor->setColour (juce::TextEditor::highlightColourId, kCyan.withAlpha (0.3f));
        editor->setColour (juce::CaretComponent::caretColourId, kCyan);
        editor->applyColourToAllText (kCream);
        editor->setInputRestrictions (PresetLibrary::maxNameLength);
    }
    window->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    auto* shown = window.get();
    showDialog (
        std::move (window),
        [this, shown] (int result)
        {
            // Only Save (1) goes on; Cancel and dismissal give 0.
            if (result != 1)
                return;
            // shown is still alive here because showDialog holds it until done returns.
            const auto name = shown->getTextEditorContents ("name").trim();
            juce::String error;
            if (!PresetLibrary::isValidUserName (name, error))
            {
                // The library's error is capitalised and given a full stop: an error "abc" shows
                // as "Abc.".
                showMessage ("Preset not saved", error.substring (0, 1).toUpperCase() + error.substring (1) + ".");
                return;
            }
            // Only an existing user preset asks before replacing; the replace dialog is opened
            // from inside this done, which showDialog allows.
            if (const auto existing = library->find (name); existing && !existing->factory)
            {
                auto replace = makeDialog ("Replace preset", "A user preset " + quoted (name) + " exists. Replace it?");
                replace->addButton ("Replace", 1, juce::KeyPress (juce::KeyPress::returnKey));
                replace->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
                showDialog (std::move (replace),
                            [this, name] (int answer)
                            {
                                if (answer == 1)
                                    save (name);
                            });
                return;
            }
            save (name);
        });
    // Focus is taken after showDialog, once the editor is on screen.
    if (auto* editor = shown->getTextEditor ("name"))
        editor->grabKeyboardFocus();
}

void PresetControl::save (const juce::String& name)
{
    // erase returns the next iterator, so the loop advances only past kept entries.
    auto values = ParameterValues::capture (store);
    // a preset file is a state block a renderer may load whole: it must not carry a bypassed plug-in
    for (auto it = values.begin(); it != values.end();)
        it = ParameterValues::isSetting (it->first) ? std::next (it) : values.erase (it);
    juce::String error;
    if (!library->saveUser (name, values, error))
    {
        showMessage ("Preset not saved", quoted (name) + " was not saved: " + error + ".");
        return;
    }
    // A count of 0 keeps the EQ history, since saving changes no parameter.
    applied (name, values, 0);
}

void PresetControl::askToDelete()
{
    const auto current = slots.getPreset();
    const auto entry = current.isEmpty() ? std::nullopt : library->find (current);
    // A factory preset or no preset gives no dialog at all.
    if (!entry || entry->factory)
        return;
    auto window = makeDialog ("Delete preset", "Delete the user preset " + quoted (current) + "?");
    window->addButton ("Delete", 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // Copied by value, so the answer acts on the entry that was asked about even if the list
    // changes meanwhile.
    const auto target = *entry;
    showDialog (std::move (window),
                [this, target] (int result)
                {
                    if (result != 1)
                        return;
                    if (!library->removeUser (target))
                    {
                        showMessage ("Preset not deleted", quoted (target.name) + " could not be deleted.");
                        return;
                    }
                    // the settings stay; they now come from no preset
                    if (slots.getPreset() == target.name)
                        slots.setPreset ({});
                    refresh();
                });
}

} // namespace qm
