// The fixed texts of the tutorial pages: for each page its title, its
// description, its sound file and the options it offers. TutInterface shows
// them; nothing else changes them.
#pragma once

#include <QString>

#include <optional>

// One option check box of a page.
struct TutorialOption {
    QString name;    // the option's name; its Hide key is the name + "Hide"
    QString caption; // the check box caption
    // The Insert Blank Marker option is hidden per button: its Hide key is
    // the current button + name + "Hide".
    bool hiddenPerButton = false;
};

struct TutorialPage {
    QString title;       // a label caption: "&&" shows as one "&"
    QString description; // paragraphs separated by CR LF CR LF
    QString soundFile;   // a bare file name for PlayTutorialSound
    std::optional<TutorialOption> option1;
    std::optional<TutorialOption> option2;
};

enum class TutorialPageId {
    Opening,
    BlankMarker,
    PasteClipboard,
    PasteClipboardAsImage,
    PasteActiveWindow,
    PopupFileMenu,
    PopupMarkerMenu,
    PasteScreen,
    AddAttachment,
    ActiveFull,
    CopyRichText,
    CopyPlainText,
    NoFunction,
    Insert,
    Undo,
    NewFile,
    Redo,
    SendFile,
    Record,
    Stop,
    Play,
    FastForward,
    CloseFile,
    OpenFile,
    Rewind,
    FootControl,
    FootRecord,
    FootPlay,
    ToggleMicrophone,
    BeginFile,
    EndFile,
    LastEdit,
};

const TutorialPage &GetTutorialPage(TutorialPageId id);

// The page that explains a built-in function, by its name compared exactly
// ("Send File"); empty for custom functions and unknown names.
std::optional<TutorialPageId> TutorialPageOfFunction(const QString &function_name);
