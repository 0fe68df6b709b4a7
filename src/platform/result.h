// A value or the reason there is none: how the layers above the stand-alone
// libraries report failure (HACKING.md, "Errors"). The reason is a sentence
// for the user; a caller that can do something about a failure tests the
// result, one that cannot passes the reason on. C++20 has no std::expected.
#pragma once

#include <QString>

#include <optional>
#include <utility>

template <typename T>
class Result {
public:
    Result(T value) : m_value(std::move(value)) { }
    static Result failure(QString why)
    {
        Result r;
        r.m_error = std::move(why);
        return r;
    }

    explicit operator bool() const { return m_value.has_value(); }
    const T &value() const & { return *m_value; }
    T &&value() && { return std::move(*m_value); }
    const T &operator*() const { return *m_value; }
    const T *operator->() const { return &*m_value; }
    // Why there is no value; empty when there is one.
    const QString &error() const { return m_error; }

private:
    Result() = default;
    std::optional<T> m_value;
    QString m_error;
};

// Success, or the reason for a failure, where there is no value to give.
template <>
class Result<void> {
public:
    Result() = default;
    static Result failure(QString why)
    {
        Result r;
        r.m_error = std::move(why);
        r.m_failed = true;
        return r;
    }

    explicit operator bool() const { return !m_failed; }
    const QString &error() const { return m_error; }

private:
    QString m_error;
    bool m_failed = false;
};
