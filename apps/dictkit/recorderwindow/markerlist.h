// The markers of the open dictation in the recorder window: one row each, in
// order of position, with its time, its kind and text, and a thumbnail of a
// picture it holds (a screen capture, a pasted image). Double-click a row to
// go to the marker.
#pragma once

#include <QHash>
#include <QIcon>
#include <QListWidget>

#include <cstdint>

class MarkerList : public QListWidget {
    Q_OBJECT
public:
    // The data each row carries.
    enum Role { KeyRole = Qt::UserRole, PositionRole, TypeRole };

    explicit MarkerList(QWidget *parent = nullptr);

    // Reads the markers of the open file (mkfformat key; 0: none) afresh,
    // keeping the selection where the same marker is still there.
    void reload(std::int32_t key);
    std::int32_t fileKey() const { return m_key; }

    // The selected marker's key; empty without a selection.
    QString currentKey() const;
    // The kind of marker a data type is, as the list names it.
    static QString kindName(std::int16_t data_type);

Q_SIGNALS:
    // A row was activated (double-click, Enter): go to its position.
    void markerActivated(const QString &key, qint64 ms);

private:
    QIcon thumbnail(const QString &key, std::int16_t data_type);

    std::int32_t m_key = 0;
    QHash<QString, QIcon> m_thumbnails; // by marker key, for the file open
};
