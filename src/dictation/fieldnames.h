// The names of the fields and private fields that the system itself reads in
// dictation files. Other programs write them too, so they are fixed as they
// are, spellings included ("T_Requred").
#pragma once

#include <QString>

inline const QString kFieldComments = QStringLiteral("F_Comments");
inline const QString kFieldNumHistory = QStringLiteral("P_NUM_HISTORY");
inline const QString kFieldHistoryDate = QStringLiteral("P_HIST_DATE"); // + entry index "00", "01", ...
inline const QString kFieldHistoryName = QStringLiteral("P_HIST_NAME");
inline const QString kFieldHistoryText = QStringLiteral("P_HIST_TEXT");
inline const QString kFieldTimeRequired = QStringLiteral("T_Requred");
inline const QString kFieldLockingUid = QStringLiteral("LockingUID");
inline const QString kFieldMatter = QStringLiteral("F_Matter");
inline const QString kPrivateFieldContentPassword = QStringLiteral("PR_&");

// The values of F_Matter that mark a file of a special mode.
inline const QString kEducationMode = QStringLiteral("Education Mode");
inline const QString kPresentationMode = QStringLiteral("Presentation Mode");
inline const QString kTrainingMode = QStringLiteral("Training Mode");

// Where the library key of private fields is set for every station of an
// organisation (HKEY_CURRENT_USER); absent means key 0.
inline constexpr const char *kLibraryKeyPath = "Software/Murmelkast/mkfformat";
inline constexpr const char *kLibraryKeyValueName = "LibraryKey";
