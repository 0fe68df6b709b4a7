// The error that the two operations which pass on a platform failure
// (typing a key string, asking a device for its drive) raise to their caller.
#pragma once

#include <QString>
#include <stdexcept>

namespace platform {

class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString &message)
        : std::runtime_error(message.toStdString()), m_message(message) { }
    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace platform
