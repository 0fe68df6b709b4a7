// The tutorial controller on real widgets: the page each function name
// leads to, the option rule (Hide keys, show flags, per-button states), the
// urgent-seconds spin, the check-box numbering, what the labels show, and
// controls that are missing or destroyed.
#include "tutorialwindow.h"

#include "functions/clsCustomFunction.h"
#include "functions/clsRunProgram.h"
#include "functions/customfunctions.h"
#include "host/settings.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "platform/sound.h"
#include "tutorial/tutorialsound.h"

#include <QImage>
#include <QLabel>
#include <QTest>

namespace {

// Paths handed to the recording sound player, in call order. Cleared in init and again inside
// tests that only care about the sounds of a later call.
QStringList g_played;

// The path a page is expected to play while TutorialSoundFolder is empty: the executable folder, a
// slash, then the file name. For example, "Play.wav" gives "<executable folder>/Play.wav".
QString programFolderSound(const QString &file)
{
    return platform::executableFolder() + QLatin1Char('/') + file;
}

// Reads a setting with "<absent>" as the fallback. This lets a test tell a key that was never
// written apart from one written as "0" or as an empty value.
QString stored(const QString &key)
{
    return GetSettingValue(key, QStringLiteral("<absent>"));
}

// Counts pieces split at CR LF CR LF. A text with no separator, including the empty string, gives
// 1. "a\r\n\r\nb" gives 2, and a trailing separator would add an empty piece.
int paragraphCount(const QString &text)
{
    return int(text.split(QStringLiteral("\r\n\r\n")).size());
}

} // namespace

// Each test builds its own TutorialWindow or bare TutInterface. init and cleanup reset the state
// all tests share: the settings file, the custom function list, the sound player and the two
// tutorial sound globals.
class TestTutInterface : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Deleting the settings database before each test makes every key read as absent, so Hide
        // keys, option states and urgent seconds written by one test cannot change what the next
        // one sees.
        QFile::remove(platform::Registry::databasePath());
        // aNameOutsideTheTableIsLookedUpAsCustom adds a run-program function to this list;
        // clearing it keeps that entry from turning another test's unknown name into a found page.
        CustomFunctions().Clear();
        g_played.clear();
        // The recorder replaces real playback, so no test makes a sound and each test can compare
        // the exact paths, and their order, that the pages asked for.
        platform::setSoundPlayer([](const QString &path) { g_played << path; });
        // Sound is on by default here so the pages play; withoutSoundNoPageSpeaks turns it off to
        // check the opposite. An empty folder is what programFolderSound's expected paths assume.
        TutorialSoundEnabled = True;
        TutorialSoundFolder.clear();
    }

    void cleanup()
    {
        // Hands setSoundPlayer an empty callable in place of the recorder. This also drops the
        // lambda that soundAndOptionsInOrder installs, which captures that test's locals by
        // reference.
        platform::setSoundPlayer({});
        // Turning sound off again leaves the globals as the sound-player tests expect to find
        // them.
        TutorialSoundEnabled = False;
    }

    // One row per built-in function name as the host passes it. The title can differ from the
    // name: "New File" shows "New Audio" and "Begining of File" shows "Move To Beginning Of File".
    // An empty sound means no sound is played at all.
    void eachBuiltInNameShowsItsPage_data()
    {
        QTest::addColumn<QString>("functionName");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("sound");
        QTest::addColumn<QString>("option1"); // caption, or empty when hidden and untouched
        QTest::addColumn<QString>("option2");

        // An empty caption marks an option that must stay hidden and keep the "untouched" caption
        // set by markOptionsUntouched.
        const QString none;
        // Captions are compared exactly, so the run of spaces in the second Send File caption must
        // match character for character.
        QTest::newRow("Send File") << "Send File" << "Send File" << "SendFile.wav"
                                   << "Send current file then automatically create a new file"
                                   << "Hold for              sec. to send as urgent";
        QTest::newRow("New File") << "New File" << "New Audio" << "NewFile.wav" << none << none;
        QTest::newRow("Undo Audio") << "Undo Audio" << "Undo Audio" << "Undo_Audio.wav" << none << none;
        QTest::newRow("Redo Audio") << "Redo Audio" << "Redo Audio" << "Redo_Audio.wav" << none << none;
        QTest::newRow("Record Audio") << "Record Audio" << "Record Audio" << "Record.wav"
                                      << "Create a new file if no file is already open" << "Toggle button record mode";
        QTest::newRow("Play Audio") << "Play Audio" << "Play" << "Play.wav" << "Hold down to play" << none;
        QTest::newRow("Recording Mode") << "Recording Mode" << "Recording Mode" << "Insert_Overwrite_Mode.wav" << none
                                        << none;
        QTest::newRow("Insert Blank Marker") << "Insert Blank Marker" << "Insert Blank Marker"
                                             << "Insert_Blank_Marker.wav" << "Display text box after creating" << none;
        QTest::newRow("Paste Clipboard") << "Insert Marker & Paste Clipboard" << "Insert Marker & Paste Clipboard"
                                         << "Insert_Marker_and_Paste_Clipboard.wav" << none << none;
        QTest::newRow("Paste Image") << "Insert Marker & Paste Image" << "Insert Marker & Paste Clipboard As Image"
                                     << "Insert_Marker_and_Paste_ClipboardAsImage.wav" << none << none;
        QTest::newRow("Capture Active Window")
            << "Insert Marker & Capture Active Window" << "Insert Marker & Capture Active Window"
            << "Insert_Marker_and_Capture_Active_Window.wav" << none << none;
        QTest::newRow("Display File Menu") << "Display File Menu" << "Display File Menu" << "Display_File_Menu.wav"
                                           << none << none;
        QTest::newRow("Display Marker Menu") << "Display Marker Menu" << "Display Marker Menu"
                                             << "Display_Marker_Menu.wav" << none << none;
        QTest::newRow("Capture Full Screen") << "Insert Marker & Capture Full Screen"
                                             << "Insert Marker & Capture Full Screen"
                                             << "Insert_Marker_and_Capture_Full_Screen.wav" << none << none;
        QTest::newRow("Capture Active or Full Screen")
            << "Insert Marker & Capture Active or Full Screen" << "Insert Marker & Capture Active or Full Screen"
            << "Insert_Marker_and_Capture_Active_or_Full_Screen.wav" << none << none;
        QTest::newRow("Paste Rich Text") << "Insert Marker & Paste Rich Text" << "Insert Marker & Paste Rich Text"
                                         << "Insert_Marker_and_Paste_Rich_Text.wav" << none << none;
        QTest::newRow("Paste Plain Text") << "Insert Marker & Paste Plain Text" << "Insert Marker & Paste Plain Text"
                                          << "Insert_Marker_and_Paste_Plain_Text.wav" << none << none;
        QTest::newRow("Nil Function") << "Nil Function" << "Nil Function" << "Nil_Function.wav" << none << none;
        QTest::newRow("Add Attachment") << "Insert Marker & Add Attachment" << "Insert Marker & Add Attachment"
                                        << "Insert_Marker_add_ Attachment.wav" << none << none;
        // Change Microphone Input and Open File both expect Blank.wav rather than a sound of their
        // own.
        QTest::newRow("Change Microphone Input") << "Change Microphone Input" << "Change Microphone Input"
                                                 << "Blank.wav" << none << none;
        QTest::newRow("Begining of File") << "Begining of File" << "Move To Beginning Of File"
                                          << "Goto_beginning_of_file.wav" << none << none;
        QTest::newRow("End of File") << "End of File" << "Move To End Of File" << "Goto_end_of_file.wav" << none
                                     << none;
        QTest::newRow("Last Record Edit") << "Last Record Edit" << "Move To Last Edit Position"
                                          << "Last_record_edit.wav" << none << none;
        QTest::newRow("RewindAudio") << "RewindAudio" << "Rewind" << "Rewind.wav" << "Play after releasing rewind"
                                     << "Rewind position to last edit";
        QTest::newRow("FForwardAudio") << "FForwardAudio" << "Fast Forward" << "Forward.wav" << none << none;
        QTest::newRow("Close File") << "Close File" << "Close File" << "Close_File.wav" << none << none;
        QTest::newRow("Open File") << "Open File" << "Open File" << "Blank.wav" << none << none;
        QTest::newRow("Stop Audio") << "Stop Audio" << "Stop Audio" << "Stop.wav" << none << none;
        // The region page shows nothing of its own and is silent.
        QTest::newRow("Defined Screen Region") << "Insert Marker & Capture Defined Screen Region" << "" << "" << none
                                               << none;
    }

    // select returns True when a page was found for the name. Because markOptionsUntouched sets
    // both captions to "untouched" first, any caption a page writes is visible. This holds even
    // for an option the page leaves hidden.
    void eachBuiltInNameShowsItsPage()
    {
        QFETCH(QString, functionName);
        QFETCH(QString, title);
        QFETCH(QString, sound);
        QFETCH(QString, option1);
        QFETCH(QString, option2);

        TutorialWindow w;
        w.markOptionsUntouched();
        QCOMPARE(w.select(QStringLiteral("JogButtonUp"), functionName), True);

        QCOMPARE(w.title->text(), title);
        // The list holds at most one path, so selecting a page plays its sound exactly once; the
        // region page plays none.
        QCOMPARE(g_played, sound.isEmpty() ? QStringList() : QStringList { programFolderSound(sound) });
        // isVisibleTo checks visibility relative to the window, which is never shown on screen.
        // Plain isVisible would be false for every control.
        QCOMPARE(w.option1->isVisibleTo(&w.window), !option1.isEmpty());
        QCOMPARE(w.option1->text(), option1.isEmpty() ? QStringLiteral("untouched") : option1);
        QCOMPARE(w.option2->isVisibleTo(&w.window), !option2.isEmpty());
        QCOMPARE(w.option2->text(), option2.isEmpty() ? QStringLiteral("untouched") : option2);
        // init removed every stored state, so option1 has nothing to read and must show as
        // unchecked on every page.
        QCOMPARE(w.option1->checkState(), Qt::Unchecked);
        // Only the Send File page uses the urgent-seconds controls.
        QCOMPARE(w.scroll->isVisibleTo(&w.window), functionName == QLatin1String("Send File"));
        QCOMPARE(w.txtUrgent->isVisibleTo(&w.window), functionName == QLatin1String("Send File"));
        QVERIFY(!w.display->isHidden());

        // Every page, the silent region page included, acts on the button
        // it was given.
        w.option1->setCheckState(Qt::Checked);
        // The click handler is called directly after setting the state, so the stored value comes
        // from the box. The key is the button name followed by "1".
        w.tut.Option1_click();
        QCOMPARE(stored(QStringLiteral("JogButtonUp1")), QStringLiteral("1"));
    }

    // Each row gives the opening text, the paragraph count, and whether the opening must equal the
    // whole description rather than only start it.
    void descriptions_data()
    {
        QTest::addColumn<QString>("functionName");
        QTest::addColumn<QString>("opening"); // the first paragraph starts with it
        QTest::addColumn<int>("paragraphs");
        QTest::addColumn<bool>("whole"); // opening is the whole text

        QTest::newRow("Insert Blank Marker")
            << "Insert Blank Marker"
            << "Pressing this button will insert a blank Marker in the current dictation file at the point in time "
               "where this button was pressed."
            << 2 << false;
        QTest::newRow("Paste Clipboard")
            << "Insert Marker & Paste Clipboard"
            << "Pressing this button will insert a Marker and paste the contents of the Windows Clipboard into this "
               "Marker."
            << 2 << false;
        QTest::newRow("Paste Image") << "Insert Marker & Paste Image"
                                     << "Pressing this button will insert a Marker and paste the contents of the "
                                        "Windows Clipboard as an image into this Marker."
                                     << 2 << false;
        QTest::newRow("Capture Active Window")
            << "Insert Marker & Capture Active Window"
            << "Pressing this button will insert a Marker and put within it a screen capture of the current active "
               "application Window as a bitmap (.bmp) image."
            << 3 << false;
        QTest::newRow("Display File Menu")
            << "Display File Menu"
            << "Pressing this button will make the \"File\" menu appear as a popup under your mouse" << 1 << true;
        QTest::newRow("Display Marker Menu")
            << "Display Marker Menu"
            << "Pressing this button will make the \"Markers\" menu appear as a popup under your mouse" << 1 << true;
        QTest::newRow("Capture Full Screen")
            << "Insert Marker & Capture Full Screen"
            << "Pressing this button will insert a Marker and put a full screen shot into it as a .bmp image." << 3
            << false;
        QTest::newRow("Add Attachment") << "Insert Marker & Add Attachment"
                                        << "Pressing this button will allow an Author to browse and insert an "
                                           "attachment within a new Marker."
                                        << 3 << false;
        QTest::newRow("Capture Active or Full Screen") << "Insert Marker & Capture Active or Full Screen"
                                                       << "Pressing this button will insert a Marker." << 3 << false;
        QTest::newRow("Paste Rich Text")
            << "Insert Marker & Paste Rich Text"
            << "Pressing this button will insert a Marker and copy and paste any selected (highlighted) text within "
               "the current active application Window into this Marker as Rich Text."
            << 3 << false;
        QTest::newRow("Paste Plain Text")
            << "Insert Marker & Paste Plain Text"
            << "Pressing this button will insert a Marker and copy and paste any selected (highlighted) text within "
               "the current active application Window into this Marker as Plain Text."
            << 4 << false;
        QTest::newRow("Nil Function") << "Nil Function"
                                      << QStringLiteral("Pressing this button will do nothing. This allows you to "
                                                        "disable a button by assigning it \u2018Nil Function\u2019.")
                                      << 1 << true;
        QTest::newRow("Recording Mode") << "Recording Mode"
                                        << "Pressing this button will change the Record Mode through Overwrite "
                                           "Recording Mode, Insert Recording Mode, and Append Recording Mode."
                                        << 3 << false;
        QTest::newRow("Undo Audio")
            << "Undo Audio" << "Pressing this button allows you to instantly UNDO (remove) your last audio edit." << 4
            << false;
        QTest::newRow("New File") << "New File"
                                  << "Pressing this button allows you to create and name a NEW AUDIO file." << 3
                                  << false;
        QTest::newRow("Redo Audio") << "Redo Audio"
                                    << "Pressing this button allows you to instantly REDO (replace) any audio edits "
                                       "you have removed with the UNDO."
                                    << 4 << false;
        QTest::newRow("Send File")
            << "Send File" << "Pressing this button allows you to SEND your current audio file for transcription."
            << 3 << false;
        QTest::newRow("Record Audio") << "Record Audio" << "Pressing this button down allows you to RECORD audio." << 4
                                      << false;
        QTest::newRow("Stop Audio") << "Stop Audio" << "Pressing this button allows you to STOP the audio." << 1
                                    << true;
        QTest::newRow("Play Audio") << "Play Audio" << "Pressing this button allows you to PLAY your audio file." << 1
                                    << true;
        // These rows give the whole multi-paragraph text with its separators, so a changed
        // separator fails the exact comparison as well as the counts.
        QTest::newRow("FForwardAudio")
            << "FForwardAudio"
            << "Pressing this button down allows you to FAST FORWARD.\r\n\r\nIf you wish to stop FAST FORWARDING, "
               "release this button.\r\n\r\nNote: If you wish to decrease or increase the FAST FORWARD speed, you can "
               "do so by changing the SEEK SPEED under the RECORD CONTROLS TAB under the SETTINGS icon"
            << 3 << true;
        QTest::newRow("Close File")
            << "Close File"
            << "Pressing this button will CLOSE your current audio file without sending.\r\n\r\nThe file will be kept "
               "as a draft and can be opened again to continue.\r\n\r\nNote: When you reopen the file, the Recorder "
               "Software position will be at the place you left it when you closed the file."
            << 3 << true;
        QTest::newRow("Open File")
            << "Open File"
            << "Pressing this button will CLOSE your current audio file without sending and prompt you to open "
               "another one\r\n\r\nThe file will be kept as a draft and can be opened again to continue.\r\n\r\nNote: "
               "When you reopen the file, the Recorder Software position will be at the place you left it when you "
               "closed the file."
            << 3 << true;
        QTest::newRow("RewindAudio")
            << "RewindAudio"
            << "Pressing this button down allows you to REWIND.\r\n\r\nIf you wish to stop REWINDING, simply release "
               "this button.\r\n\r\nNote: If you wish to decrease or increase the REWIND speed, you can do so by "
               "changing the SEEK SPEED under the RECORD CONTROLS TAB under the SETTINGS icon"
            << 3 << true;
        QTest::newRow("Change Microphone Input")
            << "Change Microphone Input"
            << "Pressing this button changes the microphone input from internal to external on the VIZ unit" << 1
            << true;
        QTest::newRow("Begining of File")
            << "Begining of File"
            << "Pressing this button will cause the recorder to move to the beginning of the file" << 1 << true;
        QTest::newRow("End of File") << "End of File"
                                     << "Pressing this button will cause the recorder to move to the end of the file"
                                     << 1 << true;
        QTest::newRow("Last Record Edit") << "Last Record Edit"
                                          << "Pressing this button will cause the recorder to move to the position "
                                             "where the last record edit was performed"
                                          << 1 << true;
    }

    // PLAY_Button is used for every row, since the description does not depend on the button.
    void descriptions()
    {
        QFETCH(QString, functionName);
        QFETCH(QString, opening);
        QFETCH(int, paragraphs);
        QFETCH(bool, whole);

        TutorialWindow w;
        w.select(QStringLiteral("PLAY_Button"), functionName);
        const QString text = w.description->text();
        if (whole)
            QCOMPARE(text, opening);
        // When whole is false only the prefix is compared. For example, Insert Blank Marker must
        // start with its first sentence and then have exactly one more paragraph.
        QVERIFY2(text.startsWith(opening), qPrintable(text));
        QCOMPARE(paragraphCount(text), paragraphs);
        // Paragraphs are separated by CR LF CR LF and by nothing else: no
        // bare line feed, no empty paragraph, no line break at the end.
        QCOMPARE(text.count(QLatin1Char('\n')), 2 * (paragraphs - 1));
        // With two paragraphs there is one separator, so exactly two '\r' and two '\n' characters.
        // A stray bare line feed or a trailing break would push either count up.
        QCOMPARE(text.count(QLatin1Char('\r')), 2 * (paragraphs - 1));
        QVERIFY(!text.contains(QStringLiteral("\r\n\r\n\r\n")));
        QVERIFY(!text.endsWith(QLatin1Char('\n')));
        // Each part must be non-empty and carry no leading or trailing whitespace. This catches a
        // separator placed next to a space or next to another line break.
        const QStringList parts = text.split(QStringLiteral("\r\n\r\n"));
        for (const QString &part : parts)
            QVERIFY2(!part.trimmed().isEmpty() && part == part.trimmed(), qPrintable(part));
    }

    // option1 is made visible first so the test can see whether the opening page hides it or
    // leaves it alone.
    void openingAndFootControlPages()
    {
        TutorialWindow w;
        w.markOptionsUntouched();
        w.option1->setVisible(true);

        w.tut.SetInitialText();
        QCOMPARE(w.title->text(), QStringLiteral("Hand Control Tutorial"));
        // Unlike the button pages checked in descriptions, the opening text ends with a single CR
        // LF.
        QCOMPARE(w.description->text(),
                 QStringLiteral("This brief tutorial shows you how the buttons on the Hand Control work so you can "
                                "operate the Recorder Software.\r\n\r\nPress each button on your Hand Control, or "
                                "alternatively, use your mouse to click each button on screen. A display will appear "
                                "detailing the function of each button.\r\n"));
        // The opening page leaves the other controls as they were.
        QVERIFY(!w.option1->isHidden());
        QCOMPARE(w.option1->text(), QStringLiteral("untouched"));

        w.tut.SetInitialFootControlText();
        QCOMPARE(w.title->text(), QStringLiteral("Triple Action Foot Switch"));
        QCOMPARE(w.description->text(), QStringLiteral("Using this triple action foot switch you are able to Record, "
                                                       "Stop, Play, Rewind, and Send."));

        // ResetDisplay hides both options between pages, so the visibility seen next comes only
        // from the page just shown.
        w.tut.ResetDisplay();
        // FootPlay1 holds option1's state for the button name "FootPlay": 1 is shown as Checked
        // below.
        SaveSettingValue(QStringLiteral("FootPlay1"), 1);
        w.tut.DisplayFootPlay(QStringLiteral("FootPlay"));
        QCOMPARE(w.title->text(), QStringLiteral("Play"));
        QCOMPARE(w.description->text(),
                 QStringLiteral("Pressing this button down will allow you to Play the audio file. If you release this "
                                "button, the audio will stop Playing."));
        QCOMPARE(w.option1->text(), QStringLiteral("Toggle Play Button"));
        QVERIFY(!w.option1->isHidden()); // no show flag: only the Hide key decides
        QCOMPARE(w.option1->checkState(), Qt::Checked);
        // The foot-switch Play page writes nothing to option2, so it keeps the caption
        // markOptionsUntouched gave it.
        QCOMPARE(w.option2->text(), QStringLiteral("untouched"));

        w.tut.ResetDisplay();
        // Both show flags are True, and no Hide key is stored, so both options end up visible.
        w.tut.DisplayFootRecord(QStringLiteral("FootRecord"), True, True);
        QCOMPARE(w.title->text(), QStringLiteral("Record Audio"));
        QCOMPARE(w.option1->text(), QStringLiteral("Create a new file if no file is already open"));
        QCOMPARE(w.option2->text(), QStringLiteral("Toggle button record mode"));
        QVERIFY(!w.option1->isHidden() && !w.option2->isHidden());
        // The Record page without its note on holding the button down.
        const QString footRecord = w.description->text();
        // The full Record page on the same button is used as the reference. Its description has
        // four paragraphs, and the foot-switch version must equal paragraphs one, two and four of
        // it joined again.
        w.tut.DisplayRecord(QStringLiteral("FootRecord"), True, True);
        const QStringList record = w.description->text().split(QStringLiteral("\r\n\r\n"));
        QCOMPARE(paragraphCount(footRecord), 3);
        QCOMPARE(footRecord, QStringList({ record[0], record[1], record[3] }).join(QStringLiteral("\r\n\r\n")));
        QVERIFY(record[2].contains(QStringLiteral("'Toggle record button mode'")));

        // Each page call plays one sound and ResetDisplay plays none. The two Record pages both
        // play Record.wav, which gives five paths in this order.
        QCOMPARE(g_played, QStringList({ programFolderSound(QStringLiteral("Instructions.wav")),
                                         programFolderSound(QStringLiteral("Footswitch.wav")),
                                         programFolderSound(QStringLiteral("Play.wav")),
                                         programFolderSound(QStringLiteral("Record.wav")),
                                         programFolderSound(QStringLiteral("Record.wav")) }));
    }

    // A label shows "&&" as one "&": compare the label's pixels with a label
    // that holds the plain text the user should read.
    void titleShowsOneAmpersand()
    {
        // The title gets a fixed size so the grabbed title and the reference labels render into
        // images of the same dimensions.
        TutorialWindow w;
        w.select(QStringLiteral("JogButtonUp"), QStringLiteral("Insert Marker & Paste Clipboard"));
        w.title->resize(420, 40);

        // The reference label uses plain text, so "&&" in it is drawn as two ampersands. Together
        // with the same font and size, this makes the two comparisons below tell one ampersand
        // from two.
        const auto render = [&w](const QString &text) {
            QLabel reference;
            reference.setTextFormat(Qt::PlainText);
            reference.setFont(w.title->font());
            reference.setText(text);
            reference.resize(w.title->size());
            return reference.grab().toImage().convertToFormat(QImage::Format_RGB32);
        };
        // Both sides are converted to RGB32 so that the QImage comparison looks only at pixels,
        // not at the format grab happened to return.
        const QImage shown = w.title->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown, render(QStringLiteral("Insert Marker & Paste Clipboard")));
        QVERIFY(shown != render(QStringLiteral("Insert Marker && Paste Clipboard")));
    }

    void aNameOutsideTheTableIsLookedUpAsCustom()
    {
        // Builds a run-program custom function with a display text and a path, then registers it
        // so the name lookup below can find it.
        auto program = std::make_shared<clsRunProgram>();
        program->display_text = QStringLiteral("Dictation archive");
        program->program_path = QStringLiteral("/usr/bin/true");
        auto function = std::make_shared<clsCustomFunction>();
        function->create(CUSTOM_FUNCTION_RUN_PROGRAM, program);
        CustomFunctions().Add(function);

        TutorialWindow w;
        w.markOptionsUntouched();
        // The name passed is "RunProgram" followed by the display text, and it is found as a
        // custom page with the title "Run Program".
        QCOMPARE(w.select(QStringLiteral("SpeechmikeF1"), QStringLiteral("RunProgram Dictation archive")), True);
        QCOMPARE(w.title->text(), QStringLiteral("Run Program"));
        QVERIFY(w.description->text().contains(QStringLiteral("/usr/bin/true")));
        // The custom page plays Blank.wav. It neither writes nor shows option1, so the caption
        // stays "untouched" and the box stays hidden.
        QCOMPARE(g_played, QStringList { programFolderSound(QStringLiteral("Blank.wav")) });
        QCOMPARE(w.option1->text(), QStringLiteral("untouched"));
        QVERIFY(w.option1->isHidden());

        // Names are compared exactly: a case-different built-in name, a
        // case-different custom name and the empty text find no page, and
        // the page on display stays.
        for (const QString &name : { QStringLiteral("send file"), QStringLiteral("Send File "),
                                     QStringLiteral("RUNPROGRAM Dictation archive"), QString() }) {
            // DisplayCurrentButton takes the function name from buttonList's single item. The
            // title is set to "before" and the sound list cleared first, so a page shown by
            // mistake would show up in either.
            g_played.clear();
            w.title->setText(QStringLiteral("before"));
            w.buttonList->clear();
            w.buttonList->addItem(name);
            QCOMPARE(w.tut.DisplayCurrentButton(QStringLiteral("SpeechmikeF2")), False);
            QCOMPARE(w.title->text(), QStringLiteral("before"));
            QVERIFY(g_played.isEmpty());
        }
        // Called directly, the custom lookup finds the registered display text and fails for a
        // display text nothing was registered under.
        QCOMPARE(w.tut.DisplayCustomHandcontrol(QStringLiteral("RunProgram Dictation archive")), True);
        QCOMPARE(w.tut.DisplayCustomHandcontrol(QStringLiteral("RunProgram Nothing")), False);
    }

    // Record Audio is first shown for PLAY_Button, then the list is hidden and a second button is
    // asked for.
    void hiddenButtonListShowsNothingButKeepsTheButton()
    {
        TutorialWindow w;
        w.select(QStringLiteral("PLAY_Button"), QStringLiteral("Record Audio"));
        g_played.clear();
        w.buttonList->setVisible(false);

        // With the list hidden, no page is shown and no sound plays. The new button is still taken
        // on, as the stored keys below prove.
        QCOMPARE(w.tut.DisplayCurrentButton(QStringLiteral("Record_Button")), False);
        QCOMPARE(w.title->text(), QStringLiteral("Record Audio"));
        QVERIFY(g_played.isEmpty());

        // Nothing was stored for Record_Button, so the box starts unchecked and click turns it on.
        // That writes "1" under the new button's key, and nothing under PLAY_Button's.
        w.option1->click(); // the user checks the box still on display
        QCOMPARE(stored(QStringLiteral("Record_Button1")), QStringLiteral("1"));
        QCOMPARE(stored(QStringLiteral("PLAY_Button1")), QStringLiteral("<absent>"));
    }

    // An empty hideKey means no key is written. The rows show that any value reading as a non-zero
    // number hides, "-1" and " 2.5 " included, while "0.0" shows. They also show that Play and
    // Insert Blank Marker never show option2.
    void hideKeys_data()
    {
        QTest::addColumn<QString>("functionName");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("hideKey");
        QTest::addColumn<QString>("hideValue");
        QTest::addColumn<bool>("option1Visible");
        QTest::addColumn<bool>("option2Visible");

        QTest::newRow("nothing stored") << "Record Audio" << "Record_Button" << "" << "" << true << true;
        // The global Hide keys apply whatever the button is, as the row for SpeechmikeF3 shows.
        QTest::newRow("ToggleRecordHide") << "Record Audio" << "Record_Button" << "ToggleRecordHide" << "1" << true
                                          << false;
        QTest::newRow("ToggleRecordHide, other button")
            << "Record Audio" << "SpeechmikeF3" << "ToggleRecordHide" << "1" << true << false;
        QTest::newRow("CreateNewFileForRecordHide")
            << "Record Audio" << "Record_Button" << "CreateNewFileForRecordHide" << "-1" << false << true;
        QTest::newRow("any other number hides") << "Record Audio" << "Record_Button" << "ToggleRecordHide" << " 2.5 "
                                                << true << false;
        QTest::newRow("0 as a number shows") << "Record Audio" << "Record_Button" << "ToggleRecordHide" << "0.0"
                                             << true << true;
        QTest::newRow("SendXurrentAndCreateNewHide")
            << "Send File" << "SEND_Button" << "SendXurrentAndCreateNewHide" << "1" << false << true;
        QTest::newRow("HoldToSendAsUrgentHide") << "Send File" << "SEND_Button" << "HoldToSendAsUrgentHide" << "1"
                                                << true << false;
        QTest::newRow("TogglePlayHide") << "Play Audio" << "PLAY_Button" << "TogglePlayHide" << "1" << false << false;
        QTest::newRow("RewindThenPlayHide") << "RewindAudio" << "REW_Button" << "RewindThenPlayHide" << "1" << false
                                            << true;
        QTest::newRow("RewindToLastEditHide") << "RewindAudio" << "REW_Button" << "RewindToLastEditHide" << "1" << true
                                              << false;
        // The blank-marker Hide key is the button name followed by
        // "DisplayTextBoxOnNewMarkerHide". It hides only on that button, and the key without a
        // button name has no effect.
        QTest::newRow("blank marker, its button") << "Insert Blank Marker" << "Record_Button"
                                                  << "Record_ButtonDisplayTextBoxOnNewMarkerHide" << "1" << false
                                                  << false;
        QTest::newRow("blank marker, another button") << "Insert Blank Marker" << "PLAY_Button"
                                                      << "Record_ButtonDisplayTextBoxOnNewMarkerHide" << "1" << true
                                                      << false;
        QTest::newRow("blank marker has no global key") << "Insert Blank Marker" << "PLAY_Button"
                                                        << "DisplayTextBoxOnNewMarkerHide" << "1" << true << false;
    }

    // The key is written before the window exists, so the page reads it when select runs.
    void hideKeys()
    {
        QFETCH(QString, functionName);
        QFETCH(QString, button);
        QFETCH(QString, hideKey);
        QFETCH(QString, hideValue);
        QFETCH(bool, option1Visible);
        QFETCH(bool, option2Visible);

        if (!hideKey.isEmpty())
            SaveSettingValue(hideKey, hideValue);
        TutorialWindow w;
        w.select(button, functionName);
        // isHidden reflects only explicit hiding, which is what the page sets. The window is never
        // shown, so isVisible would be false throughout.
        QCOMPARE(!w.option1->isHidden(), option1Visible);
        QCOMPARE(!w.option2->isHidden(), option2Visible);
    }

    // All calls go to one button with no option states stored, so only the flags and the Hide keys
    // decide visibility.
    void showFlags()
    {
        TutorialWindow w;
        const QString button = QStringLiteral("Record_Button");

        w.tut.ResetDisplay();
        // Called without flags, DisplayRecord hides both options, so its flags default to off.
        w.tut.DisplayRecord(button);
        QVERIFY(w.option1->isHidden() && w.option2->isHidden());
        w.tut.DisplayRecord(button, True, False);
        QVERIFY(!w.option1->isHidden() && w.option2->isHidden());
        // DisplayRW with the flags False then True shows only option2, so each flag drives its own
        // option.
        w.tut.DisplayRW(button, False, True);
        QVERIFY(w.option1->isHidden() && !w.option2->isHidden());

        // A true flag does not overrule a Hide key.
        SaveSettingValue(QStringLiteral("RewindThenPlayHide"), 1);
        // With RewindThenPlayHide stored, option1 stays hidden even though its flag is True;
        // option2 still follows its flag.
        w.tut.DisplayRW(button, True, True);
        QVERIFY(w.option1->isHidden() && !w.option2->isHidden());

        // Play and Insert Blank Marker take only the first flag; option2
        // stays exactly as it was.
        w.tut.ResetDisplay();
        w.tut.DisplayPlay(button);
        QVERIFY(w.option1->isHidden());
        // option2 is given a known visible state, caption and partial check, so any change made by
        // the Play or Blank Marker pages would be caught.
        w.option2->setVisible(true);
        w.option2->setText(QStringLiteral("untouched"));
        w.option2->setCheckState(Qt::PartiallyChecked);
        w.tut.DisplayPlay(button, True, False);
        QVERIFY(!w.option1->isHidden());
        w.tut.DisplayBlankMarkerMode(button, False, False);
        QVERIFY(w.option1->isHidden());
        w.tut.DisplayBlankMarkerMode(button, True, False);
        QVERIFY(!w.option1->isHidden());
        QVERIFY(!w.option2->isHidden());
        QCOMPARE(w.option2->text(), QStringLiteral("untouched"));
        QCOMPARE(w.option2->checkState(), Qt::PartiallyChecked);

        // The foot-switch Play page has no flag: its option shows until the
        // Hide key says otherwise.
        w.tut.ResetDisplay();
        // The foot-switch Play page is given Record_Button, yet the global TogglePlayHide still
        // decides option1.
        w.tut.DisplayFootPlay(button);
        QVERIFY(!w.option1->isHidden());
        SaveSettingValue(QStringLiteral("TogglePlayHide"), 1);
        w.tut.DisplayFootPlay(button);
        QVERIFY(w.option1->isHidden());
    }

    // Record_Button2 is stored as 1 while ToggleRecordHide hides option2. The hidden box must
    // still get its caption and the Checked state.
    void captionAndStateAreSetWhenHidden()
    {
        SaveSettingValue(QStringLiteral("ToggleRecordHide"), 1);
        SaveSettingValue(QStringLiteral("Record_Button2"), 1);
        TutorialWindow w;
        w.markOptionsUntouched();
        w.select(QStringLiteral("Record_Button"), QStringLiteral("Record Audio"));
        QVERIFY(w.option2->isHidden());
        QCOMPARE(w.option2->text(), QStringLiteral("Toggle button record mode"));
        QCOMPARE(w.option2->checkState(), Qt::Checked);
    }

    // The settings hold 0 unchecked, 1 checked, 2 greyed; Qt numbers its
    // states 0, 2 and 1.
    void optionStatesShown_data()
    {
        // " 1 " shows that blanks around the number are ignored, and "-1" shows that any non-zero
        // value in range counts as checked.
        QTest::addColumn<QString>("storedState");
        QTest::addColumn<Qt::CheckState>("shown");
        QTest::newRow("absent") << "" << Qt::Unchecked;
        QTest::newRow("0") << "0" << Qt::Unchecked;
        QTest::newRow("1") << "1" << Qt::Checked;
        QTest::newRow("2 greyed") << "2" << Qt::PartiallyChecked;
        QTest::newRow("blanks around") << " 1 " << Qt::Checked;
        QTest::newRow("-1 acts as on") << "-1" << Qt::Checked;
        // What no check box can show acts as off, as it does for the driver.
        QTest::newRow("not a number") << "yes" << Qt::Unchecked;
        QTest::newRow("out of range") << "40000" << Qt::Unchecked;
    }

    // Both option keys get the same value, so one row checks that option1 and option2 read states
    // the same way.
    void optionStatesShown()
    {
        QFETCH(QString, storedState);
        QFETCH(Qt::CheckState, shown);
        if (!storedState.isEmpty()) {
            SaveSettingValue(QStringLiteral("RW_Button1"), storedState);
            SaveSettingValue(QStringLiteral("RW_Button2"), storedState);
        }
        TutorialWindow w;
        // Start from the other extreme so that a skipped step shows.
        w.option1->setCheckState(shown == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        w.option2->setCheckState(shown == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        // RewindAudio is used because that page fills both options and their states.
        w.select(QStringLiteral("RW_Button"), QStringLiteral("RewindAudio"));
        QCOMPARE(w.option1->checkState(), shown);
        QCOMPARE(w.option2->checkState(), shown);
    }

    // Each Qt state must store the number optionStatesShown reads back. For example,
    // PartiallyChecked, which Qt numbers 1, must store "2".
    void optionClicksStoreSystemStates_data()
    {
        QTest::addColumn<Qt::CheckState>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unchecked") << Qt::Unchecked << "0";
        QTest::newRow("checked") << Qt::Checked << "1";
        QTest::newRow("greyed") << Qt::PartiallyChecked << "2";
    }

    void optionClicksStoreSystemStates()
    {
        QFETCH(Qt::CheckState, state);
        QFETCH(QString, expected);
        TutorialWindow w;
        w.select(QStringLiteral("RW_Button"), QStringLiteral("RewindAudio"));
        w.option1->setCheckState(state);
        w.option2->setCheckState(state);
        // The handlers are called directly, since click() would move the box to another state
        // before the handler read it.
        w.tut.Option1_click();
        w.tut.Option2_click();
        QCOMPARE(stored(QStringLiteral("RW_Button1")), expected);
        QCOMPARE(stored(QStringLiteral("RW_Button2")), expected);
        // Shown again, the stored state gives the same box.
        w.select(QStringLiteral("RW_Button"), QStringLiteral("RewindAudio"));
        QCOMPARE(w.option1->checkState(), state);
    }

    // The stored 2 first shows as greyed. Clicks then go to checked and unchecked in turn, and "2"
    // is never written again.
    void userClicksNeverGreyAnOption()
    {
        SaveSettingValue(QStringLiteral("Record_Button1"), 2);
        TutorialWindow w;
        w.select(QStringLiteral("Record_Button"), QStringLiteral("Record Audio"));
        QCOMPARE(w.option1->checkState(), Qt::PartiallyChecked);
        QStringList seen;
        for (int click = 0; click < 4; ++click) {
            w.option1->click();
            seen << stored(QStringLiteral("Record_Button1"));
        }
        QCOMPARE(seen, QStringList({ "1", "0", "1", "0" }));
    }

    // Option keys trim the button name; the urgent and per-button Hide keys
    // keep it as given.
    void keysTrimmedOrKeptAsGiven()
    {
        // The button name has blanks around it. Keys are stored both with and without them, with
        // different values, so the test shows which form each key uses.
        const QString button = QStringLiteral(" REDO Button ");
        SaveSettingValue(QStringLiteral("REDO Button1"), 1);
        SaveSettingValue(QStringLiteral("REDO Button2"), 2);
        SaveSettingValue(QStringLiteral(" REDO Button SendUrgentTime"), 7);
        SaveSettingValue(QStringLiteral("REDO ButtonSendUrgentTime"), 3);
        SaveSettingValue(QStringLiteral(" REDO Button DisplayTextBoxOnNewMarkerHide"), 1);

        TutorialWindow w;
        w.select(button, QStringLiteral("Send File"));
        // The option keys use the trimmed name: "REDO Button1" gives Checked and "REDO Button2"
        // gives greyed.
        QCOMPARE(w.option1->checkState(), Qt::Checked);
        QCOMPARE(w.option2->checkState(), Qt::PartiallyChecked);
        // The urgent key keeps the blanks, so "7" is shown and the "3" stored under the trimmed
        // name is not.
        QCOMPARE(w.txtUrgent->text(), QStringLiteral("7"));

        // The per-button blank-marker Hide key was stored only under the name with blanks. It
        // hides option1 for that name and not for the trimmed one.
        w.select(button, QStringLiteral("Insert Blank Marker"));
        QVERIFY(w.option1->isHidden());
        w.select(QStringLiteral("REDO Button"), QStringLiteral("Insert Blank Marker"));
        QVERIFY(!w.option1->isHidden());

        w.select(button, QStringLiteral("Send File"));
        // option1 was Checked from "REDO Button1", so this click unchecks it and stores "0" under
        // the trimmed key.
        w.option1->click();
        QCOMPARE(stored(QStringLiteral("REDO Button1")), QStringLiteral("0"));
        // A Scroll value of -1 adds one second, so 7 becomes 8. The result is written under the
        // key with blanks, and the trimmed key keeps its 3.
        w.scroll->setValue(-1);
        QCOMPARE(stored(QStringLiteral(" REDO Button SendUrgentTime")), QStringLiteral("8"));
        QCOMPARE(stored(QStringLiteral("REDO ButtonSendUrgentTime")), QStringLiteral("3"));
    }

    // With nothing stored, the seconds start at 1. Both urgent controls show on the Send File
    // page, but Scroll stays disabled while option2 is unchecked.
    void urgentSecondsStartAtOne()
    {
        TutorialWindow w;
        w.select(QStringLiteral("SEND_Button"), QStringLiteral("Send File"));
        QCOMPARE(w.txtUrgent->text(), QStringLiteral("1"));
        QVERIFY(!w.scroll->isHidden());
        QVERIFY(!w.txtUrgent->isHidden());
        QVERIFY(!w.scroll->isEnabled()); // option2 unchecked
    }

    // A negative Scroll value adds and a positive one subtracts, and the result is held within 0
    // to 9. "9.4" shows as 9 after an up step. From 2, the value -50 gives 9 and 50 gives 0.
    void urgentSecondsSpin_data()
    {
        QTest::addColumn<QString>("storedSeconds"); // empty: nothing stored
        QTest::addColumn<int>("scrollValue");
        QTest::addColumn<QString>("expected");
        QTest::newRow("up adds one") << "5" << -1 << "6";
        QTest::newRow("down takes one") << "5" << 1 << "4";
        QTest::newRow("from the default") << "" << -1 << "2";
        QTest::newRow("up at 9 stays 9") << "9.4" << -1 << "9";
        QTest::newRow("down at 0 stays 0") << "-3" << 1 << "0";
        QTest::newRow("large step up") << "2" << -50 << "9";
        QTest::newRow("large step down") << "2" << 50 << "0";
    }

    void urgentSecondsSpin()
    {
        QFETCH(QString, storedSeconds);
        QFETCH(int, scrollValue);
        QFETCH(QString, expected);
        const QString key = QStringLiteral("SEND_ButtonSendUrgentTime");
        if (!storedSeconds.isEmpty())
            SaveSettingValue(key, storedSeconds);

        TutorialWindow w;
        w.select(QStringLiteral("SEND_Button"), QStringLiteral("Send File"));
        w.scroll->setValue(scrollValue); // the host passes every change on
        // After each change Scroll is back at 0. The next move is therefore read as a fresh offset
        // and not added to an earlier one.
        QCOMPARE(w.scroll->value(), 0);
        QCOMPARE(w.txtUrgent->text(), expected);
        // Written again even where the clamp left the seconds unchanged.
        QCOMPARE(stored(key), expected);
    }

    // Text typed into txtUrgent is neither stored nor used. The next spin starts from the default
    // 1 and gives 2, not 8.
    void typedUrgentTextIsIgnored()
    {
        TutorialWindow w;
        w.select(QStringLiteral("SEND_Button"), QStringLiteral("Send File"));
        w.txtUrgent->clear();
        QTest::keyClicks(w.txtUrgent, QStringLiteral("7"));
        QCOMPARE(w.txtUrgent->text(), QStringLiteral("7"));
        QCOMPARE(stored(QStringLiteral("SEND_ButtonSendUrgentTime")), QStringLiteral("<absent>"));
        w.scroll->setValue(-1);
        QCOMPARE(w.txtUrgent->text(), QStringLiteral("2"));
    }

    // Any stored state other than 0 enables Scroll, the greyed 2 included.
    void scrollFollowsOption2_data()
    {
        QTest::addColumn<QString>("option2State");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("unchecked") << "0" << false;
        QTest::newRow("checked") << "1" << true;
        QTest::newRow("greyed") << "2" << true;
    }

    void scrollFollowsOption2()
    {
        QFETCH(QString, option2State);
        QFETCH(bool, enabled);
        SaveSettingValue(QStringLiteral("SEND_Button2"), option2State);
        TutorialWindow w;
        // Scroll is first set to the opposite of the expected result, so select must set it for
        // the comparison to pass.
        w.scroll->setEnabled(!enabled);
        w.select(QStringLiteral("SEND_Button"), QStringLiteral("Send File"));
        QCOMPARE(w.scroll->isEnabled(), enabled);

        // A click on option2 switches Scroll along with it.
        w.option2->click();
        // A click changes option2's state, and Scroll must follow the new state rather than the
        // stored one.
        QCOMPARE(w.scroll->isEnabled(), w.option2->checkState() != Qt::Unchecked);
    }

    // The Hide key for option2 also hides Scroll and txtUrgent, even with option2 stored as
    // unchecked.
    void scrollHiddenWithOption2()
    {
        SaveSettingValue(QStringLiteral("HoldToSendAsUrgentHide"), 1);
        SaveSettingValue(QStringLiteral("SEND_Button2"), 0);
        TutorialWindow w;
        w.scroll->setEnabled(false);
        w.select(QStringLiteral("SEND_Button"), QStringLiteral("Send File"));
        QVERIFY(w.option2->isHidden());
        QVERIFY(w.scroll->isHidden());
        QVERIFY(w.txtUrgent->isHidden());

        // A hidden Scroll is not switched by option2.
        w.option2->setCheckState(Qt::Checked);
        // The click is still stored as "1", but Scroll stays disabled because it is hidden.
        w.tut.Option2_click();
        QCOMPARE(stored(QStringLiteral("SEND_Button2")), QStringLiteral("1"));
        QVERIFY(!w.scroll->isEnabled());
    }

    // After a Send File page, ResetDisplay hides all five controls and clears both texts, but
    // keeps the display itself shown.
    void resetDisplay()
    {
        TutorialWindow w;
        w.select(QStringLiteral("SEND_Button"), QStringLiteral("Send File"));
        QVERIFY(!w.option1->isHidden() && !w.scroll->isHidden());

        w.tut.ResetDisplay();
        for (QWidget *control : std::initializer_list<QWidget *> { w.option1, w.option2, w.scroll, w.txtUrgent,
                                                                   w.buttonList })
            QVERIFY(control->isHidden());
        QVERIFY(!w.display->isHidden());
        QCOMPARE(w.title->text(), QString());
        QCOMPARE(w.description->text(), QString());
        // The button is forgotten: a click now belongs to no button.
        w.option1->setCheckState(Qt::Checked);
        // With the button forgotten, the click handler finds no button and writes nothing under
        // SEND_Button1.
        w.tut.Option1_click();
        QCOMPARE(stored(QStringLiteral("SEND_Button1")), QStringLiteral("<absent>"));
    }

    // DisplayToggleMicrophone takes no button name. It keeps STOP_Button from the previous page,
    // and the option click is stored under that button.
    void toggleMicrophoneKeepsTheButton()
    {
        TutorialWindow w;
        w.tut.DisplayStop(QStringLiteral("STOP_Button"));
        w.tut.DisplayToggleMicrophone();
        QCOMPARE(w.title->text(), QStringLiteral("Change Microphone Input"));
        w.option1->setCheckState(Qt::Checked);
        w.tut.Option1_click();
        QCOMPARE(stored(QStringLiteral("STOP_Button1")), QStringLiteral("1"));
    }

    // The sound starts once the options are shown, except on the Insert
    // Blank Marker page, which speaks before it shows its option.
    void soundAndOptionsInOrder_data()
    {
        QTest::addColumn<QString>("functionName");
        QTest::addColumn<QString>("option1AtSound");
        QTest::newRow("Insert Blank Marker") << "Insert Blank Marker" << "untouched";
        QTest::newRow("Record Audio") << "Record Audio" << "Create a new file if no file is already open";
        QTest::newRow("Play Audio") << "Play Audio" << "Hold down to play";
        QTest::newRow("RewindAudio") << "RewindAudio" << "Play after releasing rewind";
        QTest::newRow("Send File") << "Send File" << "Send current file then automatically create a new file";
    }

    // The player records option1's caption at the moment each sound starts. This shows whether the
    // page filled its options before or after playing.
    void soundAndOptionsInOrder()
    {
        QFETCH(QString, functionName);
        QFETCH(QString, option1AtSound);
        TutorialWindow w;
        w.markOptionsUntouched();
        QStringList seen;
        platform::setSoundPlayer([&w, &seen](const QString &) { seen << w.option1->text(); });
        w.select(QStringLiteral("Record_Button"), functionName);
        QCOMPARE(seen, QStringList { option1AtSound });
        // On every page the caption is filled by the end, the Blank Marker page included, even
        // when that happens after its sound.
        QVERIFY(w.option1->text() != QLatin1String("untouched"));
    }

    // With sound off, the opening, Record and foot-switch Play pages still fill their labels, but
    // the player is never called.
    void withoutSoundNoPageSpeaks()
    {
        TutorialSoundEnabled = False;
        TutorialWindow w;
        w.tut.SetInitialText();
        w.select(QStringLiteral("Record_Button"), QStringLiteral("Record Audio"));
        w.tut.DisplayFootPlay(QStringLiteral("FootPlay"));
        QCOMPARE(w.title->text(), QStringLiteral("Play"));
        QVERIFY(g_played.isEmpty());
    }

    // Controls the host never lent, or has destroyed since, only make the
    // steps on them fall away; the rest of each operation still happens.
    void missingControlsAreSkipped()
    {
        // A TutInterface given no controls runs every operation. Only the steps on controls fall
        // away, and the button from the last page is still remembered.
        TutInterface bare;
        bare.SetInitialText();
        bare.ResetDisplay();
        QCOMPARE(bare.DisplayCurrentButton(QStringLiteral("Record_Button")), False);
        bare.DisplaySendFile(QStringLiteral("SEND_Button"));
        bare.DisplayBlankMarkerMode(QStringLiteral("SEND_Button"), True, True);
        bare.Option1_click();
        bare.Option2_click();
        bare.Urgent_Change();
        // Option1_click has no option1 to read, so nothing is stored for it.
        QCOMPARE(stored(QStringLiteral("SEND_Button1")), QStringLiteral("<absent>"));
        // Without Scroll the change is 0: the seconds are written as they are.
        QCOMPARE(stored(QStringLiteral("SEND_ButtonSendUrgentTime")), QStringLiteral("1"));

        TutorialWindow w;
        // Deleting option1, Scroll and the title leaves description, option2 and txtUrgent. The
        // Send File page must still fill those and play its sound.
        delete w.option1;
        delete w.scroll;
        delete w.title;
        g_played.clear();
        w.select(QStringLiteral("SEND_Button"), QStringLiteral("Send File"));
        QVERIFY(w.description->text().startsWith(QStringLiteral("Pressing this button allows you to SEND")));
        QCOMPARE(w.option2->text(), QStringLiteral("Hold for              sec. to send as urgent"));
        QCOMPARE(w.txtUrgent->text(), QStringLiteral("1"));
        QCOMPARE(g_played, QStringList { programFolderSound(QStringLiteral("SendFile.wav")) });
        // With option1 destroyed, its click handler stores nothing, even though a button is
        // selected.
        w.tut.Option1_click();
        QCOMPARE(stored(QStringLiteral("SEND_Button1")), QStringLiteral("<absent>"));

        // With buttonList destroyed there is no function name to look up. DisplayCurrentButton
        // fails and the description keeps the text set just before.
        delete w.buttonList;
        w.description->setText(QStringLiteral("before"));
        QCOMPARE(w.tut.DisplayCurrentButton(QStringLiteral("SEND_Button")), False);
        QCOMPARE(w.description->text(), QStringLiteral("before"));
    }
};

// QTEST_MAIN supplies main and creates the application object the widgets need. It then runs each
// private slot as a test, calling init before and cleanup after each one.
QTEST_MAIN(TestTutInterface)
#include "tst_tutinterface.moc"
