// The custom function that starts a program (or opens any file with the
// desktop's default application). It holds the path, the text that names the
// function for the user, and a comment, and saves as one line.
#pragma once

#include "functions/CustomFunctionObject.h"

class clsRunProgram : public CustomFunctionObject {
public:
    // What is started: a program, or any file the desktop can open.
    QString program_path;
    // The name shown for the function.
    QString display_text;

    // "<display_text>?<program_path>", split at every "?": a "?" inside the
    // path cuts it there.
    Boolean restore(const QString &save_string) override;
    // "RunProgram <display_text>?<program_path>".
    QString getSaveString() const override;
    // "RunProgram <display_text>".
    QString getName() const override;
    QString GetTitle() const override;
    QVariant getDescription() const override;
    QString getAudioFile() const override;
    QString getDisplayText() const override;
    // Starts program_path detached with the user's own rights and does not
    // wait. Whether it started is not reported.
    void RunProgram() const;
};
