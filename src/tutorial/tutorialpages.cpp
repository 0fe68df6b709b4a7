// The page texts. Titles keep the label-caption form ("&&" for one "&");
// descriptions are built from paragraphs so that every page separates them
// the same way.
#include "tutorial/tutorialpages.h"

#include <QStringList>

#include <map>

namespace {

// Joins the parts with one blank line between each, written as "\r\n\r\n". For example,
// paragraphs({"A", "B", "C"}) gives "A\r\n\r\nB\r\n\r\nC". A single part comes back unchanged, and
// nothing is added before the first part or after the last.
QString paragraphs(std::initializer_list<QString> parts)
{
    return QStringList(parts).join(QStringLiteral("\r\n\r\n"));
}

// Closing sentence of the first paragraph on the Marker-inserting pages. Callers append it to text
// that already ends in ". ", so the space between the two sentences comes from their side.
const QString kPositionSentence = QStringLiteral("The Marker is placed at the point in time where this button was pressed.");

// Builds the typist paragraph around a subject and verb that the page supplies. For example,
// typistNote("the image is") ends "...lets them know, and the image is copied to the Windows
// clipboard, ready to paste." The argument carries its own verb, so any subject can be dropped in.
QString typistNote(const QString &what)
{
    return QStringLiteral("Note: When the typist reaches this Marker during playback, an audio prompt lets them know, and ")
        + what + QStringLiteral(" copied to the Windows clipboard, ready to paste.");
}

// Used as the third paragraph, after the typist note, on the three screen-capture pages: active
// window, full screen, and active or full.
const QString kImageNote = QStringLiteral(
    "Note: When a file is sent for transcription, the .bmp images in its Markers are converted to compressed .png "
    "images by default. This can be changed in Settings to keep the images in their native format.");

// Placed before the typist note on both text-pasting pages, Rich Text and Plain Text.
const QString kEditTextNote = QStringLiteral("Note: The Author can edit the inserted text within the Marker.");

// kRecordOpening and kRecordRelease open both the hand and the foot Record pages, and
// kRecordUndoNote closes both. Changing one of them changes the two pages together.
const QString kRecordOpening = QStringLiteral("Pressing this button down allows you to RECORD audio.");
const QString kRecordRelease = QStringLiteral(
    "When you release this button, recording stops. The default Recording Mode is Overwrite; Insert Recording Mode "
    "is also available.");
const QString kRecordUndoNote = QStringLiteral(
    "Note: If you make a mistake while recording, you can UNDO or REDO it instantly.");

// Shared by Record and FootRecord, so both pages offer the same two check boxes in the same order.
// An edit here alters both pages.
const TutorialOption kCreateNewFileForRecord { QStringLiteral("CreateNewFileForRecord"),
                                               QStringLiteral("Create a new file if no file is already open") };
const TutorialOption kToggleRecord { QStringLiteral("ToggleRecord"), QStringLiteral("Toggle button record mode") };

// Builds every page once. Each entry is assigned through std::map::operator[], which
// default-constructs a TutorialPage and then overwrites it from the braced list. The list holds
// the title, the description, the sound file and then any options. Fields left out of the braces
// keep their defaults, so a page without options lists only three values.
std::map<TutorialPageId, TutorialPage> buildPages()
{
    using Id = TutorialPageId;
    std::map<Id, TutorialPage> pages;

    // The opening text is written out by hand rather than through paragraphs. It keeps a trailing
    // "\r\n" after its last sentence.
    pages[Id::Opening] = {
        QStringLiteral("Hand Control Tutorial"),
        QStringLiteral("This brief tutorial shows you how the buttons on the Hand Control work so you can operate the "
                       "Recorder Software.\r\n\r\nPress each button on your Hand Control, or alternatively, use your "
                       "mouse to click each button on screen. A display will appear detailing the function of each "
                       "button.\r\n"),
        QStringLiteral("Instructions.wav"),
    };

    // The only option here that carries a third value, true; every other option gives just a key
    // and a caption. The typist note speaks of "a Marker" and "any data", so it is spelt out
    // instead of being built with typistNote.
    pages[Id::BlankMarker] = {
        QStringLiteral("Insert Blank Marker"),
        paragraphs({ QStringLiteral("Pressing this button will insert a blank Marker in the current dictation file at "
                                    "the point in time where this button was pressed. You can then put a document, an "
                                    "image or pasted text into the Marker through the Marker menu."),
                     QStringLiteral("Note: When the typist reaches a Marker during playback, an audio prompt lets "
                                    "them know, and any data in the Marker is copied to the Windows clipboard, ready "
                                    "to paste.") }),
        QStringLiteral("Insert_Blank_Marker.wav"),
        TutorialOption { QStringLiteral("DisplayTextBoxOnNewMarker"), QStringLiteral("Display text box after creating"),
                         true },
    };

    // The description has two paragraphs: the action sentence with kPositionSentence appended,
    // then the typist note. The next page repeats this shape, and the capture pages add kImageNote
    // after it.
    pages[Id::PasteClipboard] = {
        QStringLiteral("Insert Marker && Paste Clipboard"),
        paragraphs({ QStringLiteral("Pressing this button will insert a Marker and paste the contents of the Windows "
                                    "Clipboard into this Marker. ")
                         + kPositionSentence,
                     typistNote(QStringLiteral("the data in the Marker is")) }),
        QStringLiteral("Insert_Marker_and_Paste_Clipboard.wav"),
    };

    pages[Id::PasteClipboardAsImage] = {
        QStringLiteral("Insert Marker && Paste Clipboard As Image"),
        paragraphs({ QStringLiteral("Pressing this button will insert a Marker and paste the contents of the Windows "
                                    "Clipboard as an image into this Marker. ")
                         + kPositionSentence,
                     typistNote(QStringLiteral("the data in the Marker is")) }),
        QStringLiteral("Insert_Marker_and_Paste_ClipboardAsImage.wav"),
    };

    pages[Id::PasteActiveWindow] = {
        QStringLiteral("Insert Marker && Capture Active Window"),
        paragraphs({ QStringLiteral("Pressing this button will insert a Marker and put within it a screen capture of "
                                    "the current active application Window as a bitmap (.bmp) image. ")
                         + kPositionSentence,
                     typistNote(QStringLiteral("the image is")), kImageNote }),
        QStringLiteral("Insert_Marker_and_Capture_Active_Window.wav"),
    };

    pages[Id::PopupFileMenu] = {
        QStringLiteral("Display File Menu"),
        QStringLiteral("Pressing this button will make the \"File\" menu appear as a popup under your mouse"),
        QStringLiteral("Display_File_Menu.wav"),
    };

    pages[Id::PopupMarkerMenu] = {
        QStringLiteral("Display Marker Menu"),
        QStringLiteral("Pressing this button will make the \"Markers\" menu appear as a popup under your mouse"),
        QStringLiteral("Display_Marker_Menu.wav"),
    };

    // Same three-paragraph shape as Capture Active Window: the action sentence plus
    // kPositionSentence, the typist note, then kImageNote.
    pages[Id::PasteScreen] = {
        QStringLiteral("Insert Marker && Capture Full Screen"),
        paragraphs({ QStringLiteral("Pressing this button will insert a Marker and put a full screen shot into it as "
                                    "a .bmp image. ")
                         + kPositionSentence,
                     typistNote(QStringLiteral("the image is")), kImageNote }),
        QStringLiteral("Insert_Marker_and_Capture_Full_Screen.wav"),
    };

    // Uses neither kPositionSentence nor typistNote. Its third paragraph describes the attachment
    // opening, not a clipboard copy.
    pages[Id::AddAttachment] = {
        QStringLiteral("Insert Marker && Add Attachment"),
        paragraphs({ QStringLiteral("Pressing this button will allow an Author to browse and insert an attachment "
                                    "within a new Marker."),
                     QStringLiteral("If you cancel the browse and no attachment is inserted, no Marker is inserted "
                                    "either."),
                     QStringLiteral("When the typist reaches this Marker during playback, the attachment opens in the "
                                    "application associated with its file type.") }),
        QStringLiteral("Insert_Marker_add_ Attachment.wav"),
    };

    // The one-second threshold here exists only in the wording; nothing in this table measures a
    // press.
    pages[Id::ActiveFull] = {
        QStringLiteral("Insert Marker && Capture Active or Full Screen"),
        paragraphs({ QStringLiteral("Pressing this button will insert a Marker. A press shorter than one second "
                                    "captures only the current active application Window; holding this button down "
                                    "for one second or more captures the full screen. ")
                         + kPositionSentence,
                     typistNote(QStringLiteral("the image is")), kImageNote }),
        QStringLiteral("Insert_Marker_and_Capture_Active_or_Full_Screen.wav"),
    };

    // The Rich Text and Plain Text pages share kEditTextNote and the typist note. Plain Text adds
    // one paragraph on dropped formatting between those two.
    pages[Id::CopyRichText] = {
        QStringLiteral("Insert Marker && Paste Rich Text"),
        paragraphs({ QStringLiteral("Pressing this button will insert a Marker and copy and paste any selected "
                                    "(highlighted) text within the current active application Window into this Marker "
                                    "as Rich Text. Rich Text keeps formatting such as font size and colour. However, "
                                    "hidden mark-up in the selected text (for example from web sites) can cause "
                                    "problems; in that case the 'Insert Plain Text' option is the better choice."),
                     kEditTextNote, typistNote(QStringLiteral("the text is")) }),
        QStringLiteral("Insert_Marker_and_Paste_Rich_Text.wav"),
    };

    pages[Id::CopyPlainText] = {
        QStringLiteral("Insert Marker && Paste Plain Text"),
        paragraphs({ QStringLiteral("Pressing this button will insert a Marker and copy and paste any selected "
                                    "(highlighted) text within the current active application Window into this Marker "
                                    "as Plain Text."),
                     kEditTextNote,
                     QStringLiteral("Note: Plain Text drops all formatting, which avoids the stray characters that "
                                    "hidden mark-up (for example from web sites) can leave behind."),
                     typistNote(QStringLiteral("the text is")) }),
        QStringLiteral("Insert_Marker_and_Paste_Plain_Text.wav"),
    };

    pages[Id::NoFunction] = {
        QStringLiteral("Nil Function"),
        QStringLiteral("Pressing this button will do nothing. This allows you to disable a button by assigning it "
                       "\u2018Nil Function\u2019."),
        QStringLiteral("Nil_Function.wav"),
    };

    // Reached through the function name "Recording Mode". Its id is Insert and its sound is
    // Insert_Overwrite_Mode.wav, so the id, title and file name cannot be derived from one
    // another.
    pages[Id::Insert] = {
        QStringLiteral("Recording Mode"),
        paragraphs({ QStringLiteral("Pressing this button will change the Record Mode through Overwrite Recording Mode, "
                                    "Insert Recording Mode, and Append Recording Mode. Each press moves on to the next "
                                    "mode."),
                     QStringLiteral("Note: Insert Recording Mode is useful for adding a sentence or paragraph within "
                                    "audio you have already dictated."),
                     QStringLiteral("Note: In every Recording Mode, unlimited UNDO and REDO of your audio edits remain "
                                    "available.") }),
        QStringLiteral("Insert_Overwrite_Mode.wav"),
    };

    // Local to buildPages because only Undo and Redo end with this paragraph.
    const QString nonDestructiveNote = QStringLiteral(
        "Note: Unlimited UNDO and REDO is possible because the Recorder Software edits your audio non-destructively.");

    // Undo and Redo mirror each other: three short paragraphs, then nonDestructiveNote.
    pages[Id::Undo] = {
        QStringLiteral("Undo Audio"),
        paragraphs({ QStringLiteral("Pressing this button allows you to instantly UNDO (remove) your last audio edit."),
                     QStringLiteral("You can press UNDO several times to remove earlier edits one after another."),
                     QStringLiteral("If you wish to bring back an edit you have removed, press REDO."),
                     nonDestructiveNote }),
        QStringLiteral("Undo_Audio.wav"),
    };

    // Reached through the function name "New File", although its title reads "New Audio".
    pages[Id::NewFile] = {
        QStringLiteral("New Audio"),
        paragraphs({ QStringLiteral("Pressing this button allows you to create and name a NEW AUDIO file."),
                     QStringLiteral("Note: The Recorder Software records and edits in its own audio file format. This "
                                    "format carries text attachments, documents, images and metadata along with the "
                                    "audio, and allows unlimited UNDO and REDO."),
                     QStringLiteral("Note: A standard .wav file can be produced with 'Send as' or 'Export', but the "
                                    "embedded attachments and metadata are then lost.") }),
        QStringLiteral("NewFile.wav"),
    };

    pages[Id::Redo] = {
        QStringLiteral("Redo Audio"),
        paragraphs({ QStringLiteral("Pressing this button allows you to instantly REDO (replace) any audio edits you "
                                    "have removed with the UNDO."),
                     QStringLiteral("You can press REDO several times to replace removed edits one after another."),
                     QStringLiteral("If you wish to remove an edit again, press UNDO."), nonDestructiveNote }),
        QStringLiteral("Redo_Audio.wav"),
    };

    // Offers two options. The keys stand exactly as spelt, "SendXurrentAndCreateNew" included; any
    // change of spelling makes a different string for whatever looks the key up. The wide gap in
    // the second caption is part of the literal.
    pages[Id::SendFile] = {
        QStringLiteral("Send File"),
        paragraphs({ QStringLiteral("Pressing this button allows you to SEND your current audio file for "
                                    "transcription."),
                     QStringLiteral("If 'Allow Instructions to be Added' is selected in Settings, you can choose the "
                                    "typist or queue, add instructions and change the priority before the file is "
                                    "sent."),
                     QStringLiteral("Note: Very large files can be split with the \"File Splitting\" option into "
                                    "smaller, sequentially named files of a size you choose, with an optional audio "
                                    "overlap between them.") }),
        QStringLiteral("SendFile.wav"),
        TutorialOption { QStringLiteral("SendXurrentAndCreateNew"),
                         QStringLiteral("Send current file then automatically create a new file") },
        TutorialOption { QStringLiteral("HoldToSendAsUrgent"),
                         QStringLiteral("Hold for              sec. to send as urgent") },
    };

    // Has four paragraphs. The toggle note explains the kToggleRecord option, which FootRecord
    // also offers without the note.
    pages[Id::Record] = {
        QStringLiteral("Record Audio"),
        paragraphs({ kRecordOpening, kRecordRelease,
                     QStringLiteral("Note: Select 'Toggle record button mode' if you would rather not hold this button "
                                    "down during long recordings: one press starts recording and the next one stops "
                                    "it."),
                     kRecordUndoNote }),
        QStringLiteral("Record.wav"),
        kCreateNewFileForRecord,
        kToggleRecord,
    };

    // Single-sentence pages like this one pass a plain literal. paragraphs is needed only where a
    // description has several parts.
    pages[Id::Stop] = {
        QStringLiteral("Stop Audio"),
        QStringLiteral("Pressing this button allows you to STOP the audio."),
        QStringLiteral("Stop.wav"),
    };

    // Play and FootPlay both use the key "TogglePlay" but with different captions: "Hold down to
    // play" here and "Toggle Play Button" there.
    pages[Id::Play] = {
        QStringLiteral("Play"),
        QStringLiteral("Pressing this button allows you to PLAY your audio file."),
        QStringLiteral("Play.wav"),
        TutorialOption { QStringLiteral("TogglePlay"), QStringLiteral("Hold down to play") },
    };

    // The paragraph breaks are written inline as "\r\n\r\n", which gives the same spacing
    // paragraphs would produce. Rewind is built the same way.
    pages[Id::FastForward] = {
        QStringLiteral("Fast Forward"),
        QStringLiteral("Pressing this button down allows you to FAST FORWARD.\r\n\r\nIf you wish to stop FAST "
                       "FORWARDING, release this button.\r\n\r\nNote: If you wish to decrease or increase the FAST "
                       "FORWARD speed, you can do so by changing the SEEK SPEED under the RECORD CONTROLS TAB under "
                       "the SETTINGS icon"),
        QStringLiteral("Forward.wav"),
    };

    // Starts with its own "\r\n\r\n", so it can be appended straight after the first sentence of
    // Close File and Open File. That gives two more paragraphs with the usual spacing.
    const QString draftParagraphs = QStringLiteral(
        "\r\n\r\nThe file will be kept as a draft and can be opened again to continue.\r\n\r\nNote: When you reopen "
        "the file, the Recorder Software position will be at the place you left it when you closed the file.");

    // The description is one sentence plus draftParagraphs, three paragraphs in all.
    pages[Id::CloseFile] = {
        QStringLiteral("Close File"),
        QStringLiteral("Pressing this button will CLOSE your current audio file without sending.") + draftParagraphs,
        QStringLiteral("Close_File.wav"),
    };

    // Shares Blank.wav with ToggleMicrophone instead of using a sound of its own.
    pages[Id::OpenFile] = {
        QStringLiteral("Open File"),
        QStringLiteral("Pressing this button will CLOSE your current audio file without sending and prompt you to "
                       "open another one")
            + draftParagraphs,
        QStringLiteral("Blank.wav"),
    };

    // Reached through the name "RewindAudio", written without a space, as is "FForwardAudio" for
    // FastForward.
    pages[Id::Rewind] = {
        QStringLiteral("Rewind"),
        QStringLiteral("Pressing this button down allows you to REWIND.\r\n\r\nIf you wish to stop REWINDING, simply "
                       "release this button.\r\n\r\nNote: If you wish to decrease or increase the REWIND speed, you "
                       "can do so by changing the SEEK SPEED under the RECORD CONTROLS TAB under the SETTINGS icon"),
        QStringLiteral("Rewind.wav"),
        TutorialOption { QStringLiteral("RewindThenPlay"), QStringLiteral("Play after releasing rewind") },
        TutorialOption { QStringLiteral("RewindToLastEdit"), QStringLiteral("Rewind position to last edit") },
    };

    // FootControl, FootRecord and FootPlay have no function name in TutorialPageOfFunction. They
    // can only be fetched by id through GetTutorialPage, as can Opening.
    pages[Id::FootControl] = {
        QStringLiteral("Triple Action Foot Switch"),
        QStringLiteral("Using this triple action foot switch you are able to Record, Stop, Play, Rewind, and Send."),
        QStringLiteral("Footswitch.wav"),
    };

    // Same title, sound and options as Record, but with three paragraphs: the toggle note is left
    // out.
    pages[Id::FootRecord] = {
        QStringLiteral("Record Audio"),
        paragraphs({ kRecordOpening, kRecordRelease, kRecordUndoNote }),
        QStringLiteral("Record.wav"),
        kCreateNewFileForRecord,
        kToggleRecord,
    };

    pages[Id::FootPlay] = {
        QStringLiteral("Play"),
        QStringLiteral("Pressing this button down will allow you to Play the audio file. If you release this button, "
                       "the audio will stop Playing."),
        QStringLiteral("Play.wav"),
        TutorialOption { QStringLiteral("TogglePlay"), QStringLiteral("Toggle Play Button") },
    };

    pages[Id::ToggleMicrophone] = {
        QStringLiteral("Change Microphone Input"),
        QStringLiteral("Pressing this button changes the microphone input from internal to external on the VIZ unit"),
        QStringLiteral("Blank.wav"),
    };

    // Reached through "Begining of File" in TutorialPageOfFunction. The title is spelt
    // differently, so the two strings cannot stand in for each other.
    pages[Id::BeginFile] = {
        QStringLiteral("Move To Beginning Of File"),
        QStringLiteral("Pressing this button will cause the recorder to move to the beginning of the file"),
        QStringLiteral("Goto_beginning_of_file.wav"),
    };

    pages[Id::EndFile] = {
        QStringLiteral("Move To End Of File"),
        QStringLiteral("Pressing this button will cause the recorder to move to the end of the file"),
        QStringLiteral("Goto_end_of_file.wav"),
    };

    pages[Id::LastEdit] = {
        QStringLiteral("Move To Last Edit Position"),
        QStringLiteral("Pressing this button will cause the recorder to move to the position where the last record "
                       "edit was performed"),
        QStringLiteral("Last_record_edit.wav"),
    };

    // Returned into the function-local static in GetTutorialPage, so the table is built only once
    // per program.
    return pages;
}

} // namespace

// Looks a page up by id. The table lives for the rest of the program, so the returned reference
// stays valid. at() throws std::out_of_range for any id that buildPages gave no entry.
const TutorialPage &GetTutorialPage(TutorialPageId id)
{
    // A function-local static is initialised on the first call only, and C++11 makes that
    // initialisation thread-safe.
    static const std::map<TutorialPageId, TutorialPage> pages = buildPages();
    return pages.at(id);
}

// Maps a function name to the page that explains it. The match is exact and case-sensitive,
// through QString ordering in std::map: "Play Audio" gives Play, while "play audio" gives
// std::nullopt. The names use a single "&" where the page titles use "&&".
std::optional<TutorialPageId> TutorialPageOfFunction(const QString &function_name)
{
    using Id = TutorialPageId;
    // Names and titles differ in places: "New File" shows the "New Audio" page, and "Insert Marker
    // & Paste Image" shows the Paste Clipboard As Image page. A name listed twice in this
    // initializer keeps only its first entry.
    static const std::map<QString, Id> pages {
        { QStringLiteral("Send File"), Id::SendFile },
        { QStringLiteral("New File"), Id::NewFile },
        { QStringLiteral("Undo Audio"), Id::Undo },
        { QStringLiteral("Redo Audio"), Id::Redo },
        { QStringLiteral("Record Audio"), Id::Record },
        { QStringLiteral("Play Audio"), Id::Play },
        { QStringLiteral("Recording Mode"), Id::Insert },
        { QStringLiteral("Insert Blank Marker"), Id::BlankMarker },
        { QStringLiteral("Insert Marker & Paste Clipboard"), Id::PasteClipboard },
        { QStringLiteral("Insert Marker & Paste Image"), Id::PasteClipboardAsImage },
        { QStringLiteral("Insert Marker & Capture Active Window"), Id::PasteActiveWindow },
        { QStringLiteral("Display File Menu"), Id::PopupFileMenu },
        { QStringLiteral("Display Marker Menu"), Id::PopupMarkerMenu },
        { QStringLiteral("Insert Marker & Capture Full Screen"), Id::PasteScreen },
        { QStringLiteral("Insert Marker & Capture Active or Full Screen"), Id::ActiveFull },
        { QStringLiteral("Insert Marker & Paste Rich Text"), Id::CopyRichText },
        { QStringLiteral("Insert Marker & Paste Plain Text"), Id::CopyPlainText },
        { QStringLiteral("Nil Function"), Id::NoFunction },
        { QStringLiteral("Insert Marker & Add Attachment"), Id::AddAttachment },
        { QStringLiteral("Change Microphone Input"), Id::ToggleMicrophone },
        { QStringLiteral("Begining of File"), Id::BeginFile },
        { QStringLiteral("End of File"), Id::EndFile },
        { QStringLiteral("Last Record Edit"), Id::LastEdit },
        { QStringLiteral("RewindAudio"), Id::Rewind },
        { QStringLiteral("FForwardAudio"), Id::FastForward },
        { QStringLiteral("Close File"), Id::CloseFile },
        { QStringLiteral("Open File"), Id::OpenFile },
        { QStringLiteral("Stop Audio"), Id::Stop },
    };
    // Any name not listed here gives std::nullopt rather than a default page.
    const auto found = pages.find(function_name);
    if (found == pages.end())
        return std::nullopt;
    // Returns only the id; the caller fetches the page itself with GetTutorialPage.
    return found->second;
}
