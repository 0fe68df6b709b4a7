// The system's own value types where they cross an interface: the 16-bit
// Boolean whose True is -1 (all bits set) and whose False is 0.
#pragma once

#include <QtGlobal>

class Boolean {
public:
    constexpr Boolean() = default;
    constexpr Boolean(bool value) : m_value(value ? -1 : 0) { }

    // A stored 16-bit truth value: any non-zero value reads as True, as it
    // would have on the platform the system came from.
    static constexpr Boolean fromRaw(qint16 raw) { return Boolean(raw != 0); }

    constexpr explicit operator bool() const { return m_value != 0; }
    constexpr qint16 value() const { return m_value; }
    constexpr Boolean operator!() const { return Boolean(m_value == 0); }

    friend constexpr bool operator==(Boolean, Boolean) = default;

private:
    qint16 m_value = 0;
};
static_assert(sizeof(Boolean) == 2);

inline constexpr Boolean True { true };
inline constexpr Boolean False { false };
