// The recorder's settings as a dialog: the folders and how new files are
// named, the input recorded from, winding, auto-rewind, playback speed,
// sounds, sending, the keys that work while other windows have the focus and
// the desktop notices. It shows the values in force and stores what is
// changed when OK is pressed (checked as `dictkit setting` checks them);
// leaving with changes not stored asks first. Each control is named after
// its setting.
#pragma once

#include <QDialog>
#include <QMap>

class QAbstractButton;
class QDialogButtonBox;
class QWidget;

class RecorderSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit RecorderSettingsDialog(QWidget *parent = nullptr);

    // The value a control shows now, as the setting stores it.
    QString value(const QString &key) const;
    // Settings whose control differs from the value in force.
    QStringList changedKeys() const;

public Q_SLOTS:
    void accept() override;
    void reject() override;

private:
    void addFolderRow(class QFormLayout *form, const QString &key, const QString &label);
    void load();

    QMap<QString, QWidget *> m_controls;
    QMap<QString, QString> m_loaded;
    QDialogButtonBox *m_buttons = nullptr;
};
