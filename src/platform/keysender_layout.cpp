// The layout mapping: finds, with libxkbcommon, the key and level that carry
// a character in the user's layout, and the modifier keys that reach that
// level. Key codes of the Linux input layer are xkbcommon's minus 8.
#include "platform/keysender_layout.h"

#include "platform/error.h"

#include <QFile>
#include <QRegularExpression>

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <optional>

namespace platform {

namespace {

constexpr xkb_keycode_t kEvdevOffset = 8;
constexpr xkb_keycode_t kLastKeyboardKey = 255;

struct ContextFree {
    void operator()(xkb_context *context) const { xkb_context_unref(context); }
};
struct KeymapFree {
    void operator()(xkb_keymap *keymap) const { xkb_keymap_unref(keymap); }
};
struct StateFree {
    void operator()(xkb_state *state) const { xkb_state_unref(state); }
};
using ContextPtr = std::unique_ptr<xkb_context, ContextFree>;
using KeymapPtr = std::unique_ptr<xkb_keymap, KeymapFree>;
using StatePtr = std::unique_ptr<xkb_state, StateFree>;

ContextPtr newContext()
{
    // The names come from the caller, never from the XKB_DEFAULT_* variables
    // behind its back.
    ContextPtr context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context)
        throw PlatformError(QStringLiteral("libxkbcommon could not start (no keyboard layouts to read)"));
    return context;
}

// Character keys typed with a special key rather than a symbol of the layout.
std::optional<SpecialKey> specialOfCharacter(char32_t character)
{
    switch (character) {
    case U'\n':
    case U'\r':
        return SpecialKey::Enter;
    case U'\t':
        return SpecialKey::Tab;
    case U'\b':
        return SpecialKey::Backspace;
    default:
        return std::nullopt;
    }
}

QString describeCharacter(char32_t character)
{
    const char32_t one[1] = { character };
    return QStringLiteral("\"%1\" (U+%2)")
        .arg(QString::fromUcs4(one, 1), QString::number(uint(character), 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

} // namespace

struct KeyLayout::Data {
    ContextPtr context;
    KeymapPtr keymap;
    xkb_layout_index_t group = 0;
    // For each modifier index of the keymap, a key that sets that modifier
    // alone while it is down; 0 where the keymap has none.
    std::vector<quint16> modifierKeys;

    void findModifierKeys()
    {
        const xkb_mod_index_t count = xkb_keymap_num_mods(keymap.get());
        modifierKeys.assign(count, 0);
        // Keys a physical keyboard uses for these modifiers are tried first,
        // so that Shift is the left Shift key and AltGr the right Alt key.
        std::vector<xkb_keycode_t> order = { KEY_LEFTSHIFT + kEvdevOffset, KEY_RIGHTALT + kEvdevOffset,
                                             KEY_LEFTCTRL + kEvdevOffset, KEY_LEFTALT + kEvdevOffset };
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap.get()); code <= xkb_keymap_max_keycode(keymap.get());
             ++code)
            order.push_back(code);
        for (const xkb_keycode_t code : order) {
            if (code < xkb_keymap_min_keycode(keymap.get()) || code > xkb_keymap_max_keycode(keymap.get())
                || code <= kEvdevOffset)
                continue;
            StatePtr state(xkb_state_new(keymap.get()));
            if (!state)
                continue;
            xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, group);
            xkb_state_update_key(state.get(), code, XKB_KEY_DOWN);
            const xkb_mod_mask_t mods = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED);
            if (std::popcount(mods) != 1)
                continue;
            const auto index = xkb_mod_index_t(std::countr_zero(mods));
            if (index < count && modifierKeys[index] == 0)
                modifierKeys[index] = quint16(code - kEvdevOffset);
        }
    }

    // The modifier keys that make mask, or nothing when one is missing.
    std::optional<std::vector<quint16>> keysOfMask(xkb_mod_mask_t mask) const
    {
        std::vector<quint16> keys;
        for (xkb_mod_index_t index = 0; index < modifierKeys.size(); ++index) {
            if (!(mask & (xkb_mod_mask_t(1) << index)))
                continue;
            if (modifierKeys[index] == 0)
                return std::nullopt;
            keys.push_back(modifierKeys[index]);
        }
        return keys;
    }

    struct Found {
        quint16 key;
        std::vector<quint16> modifiers;
    };

    // The key that types sym in the active group at the lowest level a
    // modifier key can reach; the lowest key code wins among equals.
    std::optional<Found> find(xkb_keysym_t sym) const
    {
        xkb_keymap *map = keymap.get();
        const xkb_mod_index_t lock = xkb_keymap_mod_get_index(map, XKB_MOD_NAME_CAPS);
        // Only keys of a keyboard: the evdev keymap also gives symbols to
        // codes past 255 (KEY_EURO, say) that no keyboard has and that the
        // uinput keyboard does not declare.
        const xkb_keycode_t first = std::max(xkb_keymap_min_keycode(map), kEvdevOffset + 1);
        const xkb_keycode_t last = std::min(xkb_keymap_max_keycode(map), kLastKeyboardKey + kEvdevOffset);
        for (xkb_level_index_t level = 0; level < 8; ++level) {
            for (xkb_keycode_t code = first; code <= last; ++code) {
                const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(map, code);
                if (layouts == 0)
                    continue;
                const xkb_layout_index_t layout = group % layouts;
                if (level >= xkb_keymap_num_levels_for_key(map, code, layout))
                    continue;
                const xkb_keysym_t *syms = nullptr;
                if (xkb_keymap_key_get_syms_by_level(map, code, layout, level, &syms) != 1 || syms[0] != sym)
                    continue;
                std::array<xkb_mod_mask_t, 16> masks {};
                const size_t count = xkb_keymap_key_get_mods_for_level(map, code, layout, level, masks.data(),
                                                                       masks.size());
                // Of the ways to reach the level, the one with the fewest
                // modifiers that does not rely on Caps Lock.
                std::optional<std::vector<quint16>> best;
                for (size_t i = 0; i < count; ++i) {
                    if (lock != XKB_MOD_INVALID && (masks[i] & (xkb_mod_mask_t(1) << lock)))
                        continue;
                    std::optional<std::vector<quint16>> keys = keysOfMask(masks[i]);
                    if (keys && (!best || keys->size() < best->size()))
                        best = std::move(keys);
                }
                if (best)
                    return Found { quint16(code - kEvdevOffset), std::move(*best) };
            }
        }
        return std::nullopt;
    }
};

KeyLayout::KeyLayout(std::shared_ptr<const Data> data) : d(std::move(data)) { }

KeyLayout KeyLayout::fromNames(const KeyLayoutNames &names)
{
    auto data = std::make_shared<Data>();
    data->context = newContext();
    const QByteArray rules = names.rules.toUtf8(), model = names.model.toUtf8(), layout = names.layout.toUtf8(),
                     variant = names.variant.toUtf8(), options = names.options.toUtf8();
    const auto orNull = [](const QByteArray &text) { return text.isEmpty() ? nullptr : text.constData(); };
    const xkb_rule_names rule_names { orNull(rules), orNull(model), orNull(layout), orNull(variant), orNull(options) };
    data->keymap.reset(xkb_keymap_new_from_names(data->context.get(), &rule_names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!data->keymap)
        throw PlatformError(QStringLiteral("The keyboard layout \"%1\" (variant \"%2\", model \"%3\") cannot be read")
                                .arg(names.layout, names.variant, names.model));
    data->findModifierKeys();
    return KeyLayout(std::move(data));
}

KeyLayout KeyLayout::fromKeymap(const QByteArray &keymap_text, quint32 group)
{
    auto data = std::make_shared<Data>();
    data->context = newContext();
    data->keymap.reset(xkb_keymap_new_from_buffer(data->context.get(), keymap_text.constData(),
                                                  size_t(keymap_text.size()), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!data->keymap)
        throw PlatformError(QStringLiteral("The keymap of the desktop cannot be read"));
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(data->keymap.get());
    data->group = layouts > 0 && group < layouts ? group : 0;
    data->findModifierKeys();
    return KeyLayout(std::move(data));
}

KeyLayout KeyLayout::fromSystem(const QString &keyboard_file)
{
    KeyLayoutNames names;
    const auto env = [](const char *name) { return QString::fromLocal8Bit(qgetenv(name)); };
    names.rules = env("XKB_DEFAULT_RULES");
    names.model = env("XKB_DEFAULT_MODEL");
    names.layout = env("XKB_DEFAULT_LAYOUT");
    names.variant = env("XKB_DEFAULT_VARIANT");
    names.options = env("XKB_DEFAULT_OPTIONS");
    const bool fromEnvironment = !(names.rules + names.model + names.layout + names.variant + names.options).isEmpty();
    QFile file(keyboard_file);
    if (!fromEnvironment && file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Shell assignments: XKBLAYOUT="de", quoted or not.
        static const QRegularExpression assignment(QStringLiteral("^\\s*(XKB[A-Z]+)\\s*=\\s*\"?([^\"#]*)\"?"));
        while (!file.atEnd()) {
            const QRegularExpressionMatch match = assignment.match(QString::fromUtf8(file.readLine()).trimmed());
            if (!match.hasMatch())
                continue;
            const QString key = match.captured(1), value = match.captured(2).trimmed();
            if (key == QLatin1String("XKBMODEL"))
                names.model = value;
            else if (key == QLatin1String("XKBLAYOUT"))
                names.layout = value;
            else if (key == QLatin1String("XKBVARIANT"))
                names.variant = value;
            else if (key == QLatin1String("XKBOPTIONS"))
                names.options = value;
        }
    }
    try {
        return fromNames(names);
    } catch (const PlatformError &) {
        return fromNames({});
    }
}

QString KeyLayout::name() const
{
    const char *name = xkb_keymap_layout_get_name(d->keymap.get(), d->group);
    return name ? QString::fromUtf8(name) : QStringLiteral("of this desktop");
}

quint32 KeyLayout::group() const { return d->group; }

QByteArray KeyLayout::keymapText() const
{
    char *text = xkb_keymap_get_as_string(d->keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    QByteArray out(text ? text : "");
    std::free(text);
    return out;
}

xkb_keymap *KeyLayout::keymap() const { return d->keymap.get(); }

KeyChord KeyLayout::chord(const KeyStroke &press) const
{
    KeyChord chord;
    for (const KeyModifier modifier : { ControlModifier, AltModifier, ShiftModifier })
        if (press.modifiers & modifier)
            chord.held.push_back(inputCodeOfModifier(modifier));
    const auto hold = [&chord](quint16 key) {
        if (std::find(chord.held.begin(), chord.held.end(), key) == chord.held.end())
            chord.held.push_back(key);
    };

    SpecialKey special = press.special;
    if (special == SpecialKey::NoKey && press.character != 0)
        special = specialOfCharacter(press.character).value_or(SpecialKey::NoKey);
    if (special != SpecialKey::NoKey) {
        // A special key is the same position on every layout.
        chord.key = inputCodeOfSpecial(special);
        return chord;
    }
    if (press.character == 0)
        return chord;

    const xkb_keysym_t sym = xkb_utf32_to_keysym(press.character);
    if (sym == XKB_KEY_NoSymbol)
        return chord;
    if (const std::optional<Data::Found> found = d->find(sym)) {
        for (const quint16 modifier : found->modifiers)
            hold(modifier);
        chord.key = found->key;
    } else {
        chord.keysym = sym;
    }
    return chord;
}

std::vector<KeyChord> KeyLayout::chords(const QString &keys, const std::vector<KeyStroke> &presses,
                                        bool keysyms_allowed, const QString &sender_name) const
{
    std::vector<KeyChord> out;
    out.reserve(presses.size());
    for (const KeyStroke &press : presses) {
        KeyChord chord = this->chord(press);
        const bool unmapped = chord.key == 0 && press.character != 0;
        if (unmapped && (chord.keysym == 0 || !keysyms_allowed)) {
            throw PlatformError(
                chord.keysym == 0
                    ? QStringLiteral("The key string \"%1\" has the character %2, which no keyboard can type")
                          .arg(keys, describeCharacter(press.character))
                    : QStringLiteral("The key string \"%1\" has the character %2, which the keyboard layout %3 has no "
                                     "key for; %4 can only press keys of the layout")
                          .arg(keys, describeCharacter(press.character), name(), sender_name));
        }
        out.push_back(std::move(chord));
    }
    return out;
}

quint16 inputCodeOfSpecial(SpecialKey key)
{
    if (key >= SpecialKey::F1 && key <= SpecialKey::F10)
        return quint16(KEY_F1 + (int(key) - int(SpecialKey::F1)));
    if (key >= SpecialKey::F13 && key <= SpecialKey::F16)
        return quint16(KEY_F13 + (int(key) - int(SpecialKey::F13)));
    switch (key) {
    case SpecialKey::F11: return KEY_F11;
    case SpecialKey::F12: return KEY_F12;
    case SpecialKey::Backspace: return KEY_BACKSPACE;
    case SpecialKey::Tab: return KEY_TAB;
    case SpecialKey::Enter: return KEY_ENTER;
    case SpecialKey::CapsLock: return KEY_CAPSLOCK;
    case SpecialKey::Escape: return KEY_ESC;
    case SpecialKey::PageUp: return KEY_PAGEUP;
    case SpecialKey::PageDown: return KEY_PAGEDOWN;
    case SpecialKey::End: return KEY_END;
    case SpecialKey::Home: return KEY_HOME;
    case SpecialKey::Left: return KEY_LEFT;
    case SpecialKey::Up: return KEY_UP;
    case SpecialKey::Right: return KEY_RIGHT;
    case SpecialKey::Down: return KEY_DOWN;
    case SpecialKey::PrintScreen: return KEY_SYSRQ;
    case SpecialKey::Insert: return KEY_INSERT;
    case SpecialKey::Delete: return KEY_DELETE;
    case SpecialKey::Help: return KEY_HELP;
    case SpecialKey::NumLock: return KEY_NUMLOCK;
    case SpecialKey::Break: return KEY_PAUSE;
    case SpecialKey::ScrollLock: return KEY_SCROLLLOCK;
    default: return 0;
    }
}

quint16 inputCodeOfModifier(KeyModifier modifier)
{
    switch (modifier) {
    case ControlModifier: return KEY_LEFTCTRL;
    case AltModifier: return KEY_LEFTALT;
    case ShiftModifier: return KEY_LEFTSHIFT;
    default: return 0;
    }
}

} // namespace platform
