/*
 * Builds a real recording through the dictation file library, then produces SQL texts that change
 * its SQLite schema or rows, and applies them with SQLite alone. makeRecording draws its audio
 * noise and its edit positions from one process-wide pseudo-random state, so a recording depends
 * on what was drawn before it in the process. cases assembles named changes from string helpers
 * for costly expressions, table rebuilds and mass inserts; schemaVariations keeps the cheap ones
 * and adds type and generated-column changes for each number column, and varySchema picks one of
 * those from an input's last two bytes. applySql runs any of them in one transaction.
 */
#include "hostilefiles.h"

#include "mkfformat/mkfformat.h"

#include <sqlite3.h>

#include <cstdio>
#include <vector>

namespace mkfhostile {

namespace {

// Also the size of each noise block appended to a take; base audio is ten blocks per second.
constexpr std::int64_t kBlock = 3200; // 100 ms of 16 kHz mono 16-bit

// Nonzero seed: a xorshift state of zero would stay zero forever. Every caller shares it, so the
// sequence carries on across recordings in one process.
std::uint32_t g_random = 2463534242u;
// Three shift-and-xor steps of a 32-bit xorshift generator; the new state is also the value
// returned.
std::uint32_t nextRandom()
{
    g_random ^= g_random << 13;
    g_random ^= g_random >> 17;
    g_random ^= g_random << 5;
    return g_random;
}

// Each byte is the low byte of the next random value; bytes must not be negative, since it becomes
// a size.
std::vector<char> noise(std::int64_t bytes)
{
    std::vector<char> data(static_cast<std::size_t>(bytes));
    for (char &c : data)
        c = char(nextRandom());
    return data;
}

// Built-in functions only, deterministic, as SQLite lets a schema it does
// not trust use them: the work grows with cost.
std::string costly(int cost)
{
    // zeroblob(N) hexes to 2N zeros; each '0' becomes 'ab' and each 'a' then 'cd', giving 6N
    // characters, so cost 1 (N = 1024) yields 6144 and the string work grows linearly with cost.
    // The 64-bit cast keeps cost * 1024 from overflowing int.
    return "length(replace(replace(hex(zeroblob(" + std::to_string(std::int64_t(cost) * 1024)
        + ")), '0', 'ab'), 'a', 'cd'))";
}

// A table made again under its own name with other definitions, its rows
// copied by the columns given.
std::string rebuild(const std::string &table, const std::string &definitions, const std::string &into,
                    const std::string &from, const std::string &options = {})
{
    // Four statements: create table_rebuilt, copy the rows by taking from into into, drop the old
    // table, rename the new one. options goes after the closing parenthesis, as WITHOUT ROWID
    // must; dropping the old table also drops its indexes and triggers.
    return "CREATE TABLE " + table + "_rebuilt (" + definitions + ")" + options + "; INSERT INTO " + table + "_rebuilt (" + into
        + ") SELECT " + from + " FROM " + table + "; DROP TABLE " + table + "; ALTER TABLE " + table
        + "_rebuilt RENAME TO " + table + ";";
}

// The last edit in force: a change to it leaves every edit before it
// fitting, so that only the change itself is wrong.
const char *const kLastInForce = "(SELECT seq FROM edits ORDER BY seq LIMIT 1 OFFSET (SELECT in_force - 1 FROM edit_state))";

// Edits of one frame each (a million, unless told) from one new take, all in force after
// the edits that are (the undone ones go): scattered over the audio, or each
// at the end of the one before, where they join into one piece.
std::string tinyInserts(std::int64_t audioBytes, bool adjacent, std::int64_t count = 1000000)
{
    // Each edit takes two bytes of the take, so a million edits need a 2,000,000-byte take.
    const std::int64_t takeBytes = 2 * count;
    const std::string take = "(SELECT max(id) FROM takes)";
    // Adjacent: edit i goes at audioBytes + 2i, where the one before ends. Scattered: the frame
    // index (i*7919) mod (audioBytes/2 + i + 1) is at most the end of the audio as lengthened by
    // the i edits before, and doubling keeps it even; for example audioBytes 64000 and i 1 give
    // 7919 % 32002 = 7919, position 15838.
    const std::string position = adjacent ? std::to_string(audioBytes) + " + 2 * i"
                                          : "((i * 7919) % (" + std::to_string(audioBytes / 2) + " + i + 1)) * 2";
    // Undone edits are deleted so the new ones follow those in force; the take's bytes go into
    // rows of 262144 bytes, the last one shorter (2,000,000 bytes make eight rows, the last
    // 164992); max(id) names the take just inserted, as a new rowid comes above the largest; seqs
    // continue after the highest left; and in_force is set to the new total so that every edit
    // counts.
    return "DELETE FROM edits WHERE seq NOT IN (SELECT seq FROM edits ORDER BY seq LIMIT (SELECT in_force FROM edit_state));"
           "INSERT INTO takes (size) VALUES ("
        + std::to_string(takeBytes)
        + ");"
          "WITH RECURSIVE r(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM r WHERE (i + 1) * 262144 < "
        + std::to_string(takeBytes) + ") INSERT INTO take_rows (take, start, data) SELECT " + take
        + ", i * 262144, randomblob(min(262144, " + std::to_string(takeBytes)
        + " - i * 262144)) FROM r;"
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < "
        + std::to_string(count - 1)
        + ") INSERT INTO edits (seq, position, removed, take, take_offset, length)"
          " SELECT (SELECT coalesce(max(seq), 0) FROM edits) + 1 + i, "
        + position + ", 0, " + take
        + ", 2 * i, 2 FROM n;"
          "UPDATE edit_state SET in_force = (SELECT count(*) FROM edits);";
}

} // namespace

// Each step runs only while ok holds, so the first refusal skips the rest, though the file is
// still closed. Base audio is baseSeconds * 10 blocks: two seconds give 64000 bytes.
bool makeRecording(const std::string &path, const Shape &shape)
{
    const MKFKey key = CreateMKFFile(path.c_str());
    if (key == 0)
        return false;
    bool ok = MKF_SetRecordWaveParams(key, 16000, 1, MKF_WAVE_PCM_S16) == MKF_OK;
    const std::vector<char> base = noise(std::int64_t(shape.baseSeconds) * 10 * kBlock);
    ok = ok && WriteAudio(key, 0, base.data(), std::int32_t(base.size())) == MKF_OK;
    ok = ok && AddMKFField(key, "F_Comments", "dictated elsewhere") == MKF_OK;
    ok = ok && AddMKFField(key, "F_Matter", "hostile") == MKF_OK;
    ok = ok && AddMarker(key, 500, MKF_MARKER_TEXT, "a marker", "m1") == MKF_OK;
    const std::string source = path + ".source";
    // Each embedded file is 100 + i bytes of noise written to one scratch file beside path, which
    // is removed after the loop.
    for (int i = 0; ok && i < shape.embeddedFiles; ++i) {
        if (FILE *f = std::fopen(source.c_str(), "wb")) {
            const std::vector<char> bytes = noise(100 + i);
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        ok = AddMKFFile(key, source.c_str(), ("letter" + std::to_string(i) + ".txt").c_str()) == MKF_OK;
    }
    std::remove(source.c_str());
    for (int t = 0; ok && t < shape.takes; ++t) {
        const std::int64_t size = GetAudioSize(key);
        // A random even offset from 0 to the size (size/2 + 1 choices, doubled), keeping 16-bit
        // frames whole.
        const std::int64_t position = std::int64_t(nextRandom() % std::uint64_t(size / 2 + 1)) * 2;
        // Takes 1, 4, 7 and so on overwrite; the rest insert.
        const bool overwrite = t % 3 == 1;
        std::int64_t take = 0;
        // An empty edit is put in force first and grown after each block, as a recorder does.
        ok = NewTake(key, &take) == MKF_OK && ApplyEdit(key, position, 0, take, 0, 0) == MKF_OK;
        for (int b = 0; ok && b < shape.blocksPerTake; ++b) {
            const std::vector<char> block = noise(kBlock);
            ok = AppendToTake(key, take, block.data(), std::int32_t(block.size())) == MKF_OK;
            const std::int64_t grown = (b + 1) * kBlock;
            // After block b the edit covers (b+1)*3200 bytes of take; an overwrite removes as much
            // audio but never past its end: size 64000, position 63000 and 3200 grown remove 1000.
            ok = ok && ResizeLastEdit(key, overwrite ? std::min(grown, size - position) : 0, grown) == MKF_OK;
        }
        // Takes 19, 39 and so on are followed by a save, so longer recordings also pass through
        // saves made mid-way.
        if (t % 20 == 19)
            ok = ok && SaveMKFFile(key) == MKF_OK;
    }
    // With no takes there is no edit to undo, so UndoEdit is only called when takes made some.
    ok = ok && (shape.takes == 0 || UndoEdit(key) == MKF_OK);
    ok = ok && SaveMKFFile(key) == MKF_OK;
    CloseMKFFile(key);
    return ok;
}

std::vector<Case> cases(std::int64_t audioBytes, int cost)
{
    // One costly expression serves every generated column and index below, so cost scales them all
    // alike.
    const std::string slow = costly(cost);
    std::vector<Case> all;
    auto add = [&](std::string name, std::string sql) { all.push_back({ std::move(name), std::move(sql) }); };
    // Generated columns whose value every read of the row works out again
    // (VIRTUAL), or that were worked out when written (STORED).
    for (const char *kind : { "VIRTUAL", "STORED" })
        add(std::string("takes: size generated ") + kind,
            rebuild("takes",
                    "id INTEGER PRIMARY KEY, kept INTEGER NOT NULL, size INTEGER NOT NULL GENERATED ALWAYS AS (kept + 0 * "
                        + slow + ") " + kind,
                    "id, kept", "id, size"));
    // ALTER TABLE can add a generated column only as VIRTUAL, so the STORED kinds above go through
    // a rebuild.
    add("takes: an extra generated column",
        "ALTER TABLE takes ADD COLUMN slow INTEGER GENERATED ALWAYS AS (" + slow + ") VIRTUAL;");
    for (const char *kind : { "VIRTUAL", "STORED" })
        add(std::string("files: content generated ") + kind,
            rebuild("files",
                    "id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, position INTEGER NOT NULL, kept INTEGER NOT NULL,"
                    " content INTEGER NOT NULL GENERATED ALWAYS AS (kept + 0 * "
                        + slow + ") " + kind,
                    "id, name, position, kept", "id, name, position, content"));
    // An expression index evaluates slow for each row as it is built and again whenever a row is
    // written.
    add("an expression index", "CREATE INDEX fields_slowly ON fields ((" + slow + " + id));");
    add("a partial index", "CREATE INDEX edits_some ON edits (take) WHERE " + slow + " > 0;");
    add("an extra table", "CREATE TABLE notes (x);");
    add("an extra trigger", "CREATE TRIGGER fields_seen AFTER UPDATE ON fields BEGIN SELECT 1; END;");
    add("an extra view", "CREATE VIEW takes_seen AS SELECT * FROM takes;");
    add("statistics for the planner", "ANALYZE;");
    // position declared TEXT gets text affinity, so the numbers copied into it are stored as text.
    add("a column of another declared type",
        rebuild("edits",
                "seq INTEGER PRIMARY KEY, position TEXT NOT NULL, removed INTEGER NOT NULL, take INTEGER NOT NULL,"
                " take_offset INTEGER NOT NULL, length INTEGER NOT NULL",
                "seq, position, removed, take, take_offset, length", "seq, position, removed, take, take_offset, length"));
    // WITHOUT ROWID needs a primary key, which id gives.
    add("a table without rowids",
        rebuild("edit_state", "id INTEGER PRIMARY KEY CHECK (id = 1), in_force INTEGER NOT NULL", "id, in_force",
                "id, in_force", " WITHOUT ROWID"));
    // The same definitions under quoted names, as a rebuild by another
    // program may leave them: still ours.
    add("a table rebuilt as it was",
        rebuild("edit_state", "\"id\" INTEGER PRIMARY KEY CHECK (id = 1), in_force INTEGER NOT NULL", "id, in_force",
                "id, in_force"));
    // kLastInForce is looked up inside the statement, so it picks the edit from the rows as they
    // are when the change runs.
    add("a text position", std::string("UPDATE edits SET position = 'abc' WHERE seq = ") + kLastInForce + ";");
    add("a fractional length", std::string("UPDATE edits SET length = 2.5 WHERE seq = ") + kLastInForce + ";");
    // A number in a text column is kept as its text: nothing to refuse.
    add("a number as a field value", "UPDATE fields SET value = 7 WHERE name = 'F_Matter';");
    add("a blob field value", "UPDATE fields SET value = x'41' WHERE name = 'F_Matter';");
    add("a text file value", "UPDATE file_values SET status = 'done';");
    add("a text embedded position", "UPDATE files SET position = 'soon';");
    // Three bytes is not a whole 16-bit mono frame.
    add("an edit of 3 bytes", std::string("UPDATE edits SET length = 3 WHERE seq = ") + kLastInForce + ";");
    // Adding one turns the even position odd, off a frame boundary.
    add("an odd position", std::string("UPDATE edits SET position = position + 1 WHERE seq = ") + kLastInForce + ";");
    // The take's rows go first; the take's id is looked up again through the edit, which the first
    // delete leaves in place.
    add("a missing take",
        std::string("DELETE FROM take_rows WHERE take = (SELECT take FROM edits WHERE seq = ") + kLastInForce
            + "); DELETE FROM takes WHERE id = (SELECT take FROM edits WHERE seq = " + kLastInForce + ");");
    add("a negative removal", std::string("UPDATE edits SET removed = -2 WHERE seq = ") + kLastInForce + ";");
    add("an offset outside its take",
        std::string("UPDATE edits SET take_offset = 1000000000 WHERE seq = ") + kLastInForce + ";");
    // Targets max(seq), which may be an undone edit, unlike the cases that use kLastInForce.
    add("a position past the audio",
        "UPDATE edits SET position = 1000000000 WHERE seq = (SELECT max(seq) FROM edits);");
    // in_force becomes one more than the number of edits.
    add("an edit state beyond the list", "UPDATE edit_state SET in_force = (SELECT count(*) FROM edits) + 1;");
    add("a million tiny inserts", tinyInserts(audioBytes, false));
    add("a million adjacent inserts", tinyInserts(audioBytes, true));
    // As many as a recorder could have made over a short recording: kept,
    // and played however scattered their pieces are.
    add("ten thousand tiny inserts", tinyInserts(audioBytes, false, 10000));
    return all;
}

std::vector<std::string> schemaVariations()
{
    std::vector<std::string> all;
    // The audio size only shapes the insert cases, which are left out here, so 0 is enough; 27
    // cases remain.
    for (const Case &c : cases(0, 1))
        if (c.name.find("inserts") == std::string::npos)
            all.push_back(c.sql);
    static const char *const numbers[][2] = {
        { "file_values", "sample_rate" }, { "file_values", "wave_format" }, { "contents", "size" },
        { "chunks", "seq" }, { "chunks", "content" }, { "files", "position" }, { "files", "content" },
        { "markers", "position" }, { "markers", "attachment" }, { "takes", "size" }, { "take_rows", "start" },
        { "edits", "position" }, { "edits", "length" }, { "edits", "take" }, { "edit_state", "in_force" },
    };
    // Four changes per column, 60 over the 15 pairs: text by concatenation, a fraction, the same
    // value cast to a blob, and a VIRTUAL generated column reading the original.
    for (const auto &[table, column] : numbers) {
        const std::string update = std::string("UPDATE ") + table + " SET " + column + " = ";
        all.push_back(update + "'x' || " + column + ";");
        all.push_back(update + column + " + 0.5;");
        all.push_back(update + "CAST(" + column + " AS BLOB);");
        all.push_back(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column
                      + "_again INTEGER GENERATED ALWAYS AS (" + column + " + 1) VIRTUAL;");
    }
    return all;
}

bool varySchema(const std::string &path, const std::uint8_t *data, std::size_t size)
{
    // Only inputs whose last byte has its low four bits all set qualify; shorter inputs never do,
    // and the file is left alone.
    if (size < 2 || (data[size - 1] & 0x0f) != 0x0f)
        return false;
    // Built on the first call and kept for the process: 27 cases plus 60 column changes, 87 in
    // all.
    static const std::vector<std::string> all = schemaVariations();
    // The byte before the last picks the change; for example 200 gives 200 % 87 = 26, the last
    // case kept, the edit state beyond the list.
    return applySql(path, all[data[size - 2] % all.size()]);
}

// Linear search for an exact name, returning the first match or null; the pointer points into all
// and is only good while that vector is unchanged.
const Case *findCase(const std::vector<Case> &all, const std::string &name)
{
    for (const Case &c : all)
        if (c.name == name)
            return &c;
    return nullptr;
}

bool applySql(const std::string &path, const std::string &sql, std::string *error)
{
    sqlite3 *db = nullptr;
    // Opened read-write without create, so a missing file fails rather than being made; db may
    // still be set on failure and is closed.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        if (error)
            *error = sqlite3_errmsg(db);
        sqlite3_close(db);
        return false;
    }
    // Turns triggers off for this connection only; the file's own triggers stay in its schema.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    char *message = nullptr;
    // If any statement fails, exec stops before COMMIT, and closing the connection rolls the open
    // transaction back, so the file keeps its earlier state.
    const int rc = sqlite3_exec(db, ("BEGIN; " + sql + " COMMIT;").c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK && error)
        *error = message ? message : "failed";
    sqlite3_free(message);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

} // namespace mkfhostile
