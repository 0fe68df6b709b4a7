// Tests of the recording's piece table on its own, against a reference that
// edits a plain byte array directly and keeps every earlier state for undo:
// scripted cases (overwrite, insert, append, undo, redo, resize) and long
// random sequences. After every step the table must render the reference's
// bytes, and an undo must give back exactly the pieces there were.
#include "mkfformat/piecetable.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QTest>

#include <limits>
#include <map>
#include <optional>

using mkf::AudioEdit;
using mkf::AudioPiece;
using mkf::PieceTable;

namespace {

// Bytes of a take that differ from every other take's at every offset.
QByteArray takeBytes(qint64 take, qint64 size)
{
    // The bytes come from a 32-bit state seeded only from the take number, so each call for the
    // same take and size gives the same bytes, and a test can read any slice again from the map.
    QByteArray data(size, '\0');
    quint32 x = quint32(take) * 2654435761u + 12345u;
    for (qint64 i = 0; i < size; ++i) {
        // Three shift-and-xor steps advance the state before each byte, and the char cast keeps
        // only its low 8 bits.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x);
    }
    return data;
}

// The reference: the audio as a byte array, edited in place.
class Reference {
public:
    // The base audio is also stored as take kBaseTake, replacing any entry passed in under that
    // key, so an edit that names the base reads the original bytes rather than the audio as edited
    // so far.
    Reference(const QByteArray &base, std::map<qint64, QByteArray> takes) : m_audio(base), m_takes(std::move(takes))
    {
        m_takes[PieceTable::kBaseTake] = base;
    }

    const QByteArray &audio() const { return m_audio; }
    // One snapshot in m_before per edit in force, so its size is the count of edits that undo can
    // take back; m_redo holds the edits waiting to be redone.
    int numEdits() const { return int(m_before.size()); }
    int numUndone() const { return int(m_redo.size()); }

    // An edit fits when every field is non-negative, its take exists, it starts no later than the
    // current end (position equal to the size appends), and its slice lies inside the take;
    // removed may run past the end, because applyInForce clips it.
    bool fits(const AudioEdit &e) const
    {
        const auto take = m_takes.find(e.take);
        return e.position >= 0 && e.removed >= 0 && e.takeOffset >= 0 && e.length >= 0 && take != m_takes.end()
            && e.position <= m_audio.size() && e.takeOffset + e.length <= take->second.size();
    }

    // A refused edit leaves the redo list alone, while an accepted one clears it, which is what
    // the row "a new edit after undo forgets redo" expects.
    bool apply(const AudioEdit &e)
    {
        if (!fits(e))
            return false;
        m_redo.clear();
        applyInForce(e);
        return true;
    }

    // The last edit keeps its position, take and take offset and gets a new removed and length; it
    // is checked against the audio as it was before that edit, because that is the audio it will
    // be applied to.
    bool resizeLast(qint64 removed, qint64 length)
    {
        if (m_before.empty())
            return false;
        AudioEdit e = m_last.back();
        e.removed = removed;
        e.length = length;
        // The current audio is kept so that a refused resize puts it back unchanged.
        const QByteArray now = m_audio;
        m_audio = m_before.back();
        if (!fits(e)) {
            m_audio = now;
            return false;
        }
        // The old edit and its snapshot are dropped only after the new one fits, and redo is
        // cleared, so "resize after undo forgets redo" ends with its redo refused.
        m_before.pop_back();
        m_last.pop_back();
        m_redo.clear();
        applyInForce(e);
        return true;
    }

    bool undo()
    {
        if (m_before.empty())
            return false;
        // The undone edit goes on top of m_redo, and the snapshot taken before it becomes the
        // audio again, exactly as it was.
        m_redo.push_back(m_last.back());
        m_audio = m_before.back();
        m_before.pop_back();
        m_last.pop_back();
        return true;
    }

    bool redo()
    {
        if (m_redo.empty())
            return false;
        // No fits check is needed: the audio is restored exactly when undoing, so the edit meets
        // the same audio it was applied to before.
        const AudioEdit e = m_redo.back();
        m_redo.pop_back();
        applyInForce(e);
        return true;
    }

private:
    void applyInForce(const AudioEdit &e)
    {
        m_before.push_back(m_audio);
        m_last.push_back(e);
        // removed is clipped to what lies after position: with 100 bytes, position 95 and removed
        // 10 take out 5, and position 100 takes out 0, which makes the edit an append.
        const qint64 removed = qMin(e.removed, m_audio.size() - e.position);
        m_audio.replace(e.position, removed, m_takes.at(e.take).mid(e.takeOffset, e.length));
    }

    QByteArray m_audio;
    std::map<qint64, QByteArray> m_takes;
    std::vector<QByteArray> m_before; // the audio before each edit in force
    // Runs in step with m_before: the edit applied after each snapshot, which is what undo moves
    // to redo and what resizeLast changes.
    std::vector<AudioEdit> m_last;
    std::vector<AudioEdit> m_redo;    // next to redo last
};

// Joins the take slices that the table reports for the range from position for size bytes; the
// callback returns true to keep getting pieces, so the result is exactly what the table hands out
// for that range.
QByteArray render(const PieceTable &table, const std::map<qint64, QByteArray> &takes, qint64 position, qint64 size)
{
    QByteArray out;
    table.forEachPiece(position, size, [&](qint64 take, qint64 offset, qint64 length) {
        out += takes.at(take).mid(offset, length);
        return true;
    });
    return out;
}

// Table and reference start from the same takes: a base of baseSize bytes and takes 1 and 2 of
// 1000 bytes each. The reference is optional so it can be built in the body once the takes are
// filled.
struct Fixture {
    std::map<qint64, QByteArray> takes;
    PieceTable table;
    std::optional<Reference> reference;

    explicit Fixture(qint64 baseSize)
    {
        takes[PieceTable::kBaseTake] = takeBytes(0, baseSize);
        takes[1] = takeBytes(1, 1000);
        takes[2] = takeBytes(2, 1000);
        table.reset(baseSize);
        table.setTakeSize(1, 1000);
        table.setTakeSize(2, 1000);
        reference.emplace(takes[0], takes);
    }
};

// Pieces joined wherever they continue each other in one take.
bool canonical(const std::vector<AudioPiece> &pieces)
{
    // An empty piece, or two neighbours that one piece could cover (same take, the second starting
    // where the first ends), fails. A list with no pair to check passes.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const AudioPiece &a = pieces[i - 1];
        const AudioPiece &b = pieces[i];
        if (a.length <= 0 || b.length <= 0 || (a.take == b.take && a.offset + a.length == b.offset))
            return false;
    }
    return true;
}

} // namespace

class TestPieceTable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the base size, a script, and the number of pieces the table must hold at the
    // end.
    void scripted_data()
    {
        // A script is a list of steps: "a P R T O L" applies an edit
        // (position, removed, take, take offset, length), "z R L" resizes
        // the last edit, "u" undoes, "r" redoes. "!" after a step says the
        // table must refuse it.
        QTest::addColumn<int>("base");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("pieces");
        QTest::newRow("overwrite inside") << 100 << "a 10 10 1 0 10" << 3;
        // Position 95 leaves only 5 bytes to remove, so the table holds base bytes 0 to 94, then
        // take 1's 10 bytes: 2 pieces.
        QTest::newRow("overwrite past the end") << 100 << "a 95 10 1 0 10" << 2;
        QTest::newRow("overwrite removing more than there is") << 100 << "a 0 1000 1 0 10" << 1;
        QTest::newRow("insert at the start") << 100 << "a 0 0 1 0 10" << 2;
        QTest::newRow("insert in the middle") << 100 << "a 50 0 1 0 10" << 3;
        QTest::newRow("insert at the end") << 100 << "a 100 0 1 0 10" << 2;
        QTest::newRow("append to nothing") << 0 << "a 0 0 1 0 10; a 10 0 2 5 10" << 2;
        QTest::newRow("a take recorded on joins") << 100 << "a 100 0 1 0 10; a 110 0 1 10 10" << 2;
        // The first edit leaves base 0–39, take 1 0–9, base 60–99. The second removes those 10
        // take bytes and puts in take 0's bytes 40 to 59, so all three pieces continue each other
        // and join into 1.
        QTest::newRow("the base put back joins") << 100 << "a 40 20 1 0 10; a 40 10 0 40 20" << 1;
        QTest::newRow("remove everything") << 100 << "a 0 100 1 0 0" << 0;
        QTest::newRow("empty edit") << 100 << "a 30 0 1 0 0; u; r" << 1;
        QTest::newRow("edits over edits") << 100
            << "a 10 0 1 0 50; a 30 40 2 0 100; a 0 5 1 500 5; a 150 100 2 900 100" << 6;
        // After both edits the table holds base 0–9, take 1, base 20–49, take 2, base 50–99, which
        // is 5 pieces. The third undo and the third redo find nothing left and must be refused.
        QTest::newRow("undo and redo") << 100 << "a 10 10 1 0 10; a 50 0 2 0 20; u; u; u!; r; r; r!" << 5;
        QTest::newRow("undo to the base") << 100 << "a 10 10 1 0 10; a 0 0 2 0 20; u; u" << 1;
        QTest::newRow("a new edit after undo forgets redo") << 100
            << "a 10 10 1 0 10; a 50 0 2 0 20; u; a 0 0 2 100 5; r!" << 4;
        // Each resize replaces the empty insert instead of adding an edit, ending as base 0–49,
        // 300 bytes of take 1, base 50–99.
        QTest::newRow("recording in insert") << 100 << "a 50 0 1 0 0; z 0 4; z 0 8; z 0 300" << 3;
        QTest::newRow("recording in overwrite past the end") << 100
            << "a 90 0 1 0 0; z 4 4; z 8 8; z 30 30; u; r" << 2;
        QTest::newRow("resize after undo forgets redo") << 100 << "a 10 0 1 0 5; a 20 0 2 0 5; u; z 0 8; r!" << 3;
        QTest::newRow("refused: past the end") << 100 << "a 101 0 1 0 1!" << 1;
        QTest::newRow("refused: past the take") << 100 << "a 0 0 1 995 10!; a 0 0 1 1000 1!" << 1;
        QTest::newRow("refused: no such take") << 100 << "a 0 0 7 0 1!" << 1;
        QTest::newRow("refused: negative") << 100 << "a -1 0 1 0 1!; a 0 -1 1 0 1!; a 0 0 1 -1 1!; a 0 0 1 0 -1!" << 1;
        // Take 1 has 100 bytes left after offset 900, so 101 is refused and 100 fits.
        QTest::newRow("refused: resize past the take") << 100 << "a 0 0 1 900 10; z 0 101!; z 0 100" << 2;
        QTest::newRow("refused: resize with nothing in force") << 100 << "z 0 1!; a 0 0 1 0 1; u; z 0 1!" << 1;
    }

    void scripted()
    {
        QFETCH(int, base);
        QFETCH(QString, script);
        QFETCH(int, pieces);
        Fixture f(base);
        // The pieces before each edit in force, to compare with after undo.
        std::vector<std::vector<AudioPiece>> before;
        for (QString step : script.split(';')) {
            step = step.trimmed();
            const bool refused = step.endsWith('!');
            if (refused)
                step.chop(1);
            // Words are split on single spaces, and n reads word i as a number; a missing word
            // reads as 0.
            const QStringList w = step.split(' ');
            const auto n = [&](int i) { return w.value(i).toLongLong(); };
            const std::vector<AudioPiece> now = f.table.pieces();
            bool tableDone = false, referenceDone = false;
            if (w[0] == "a") {
                const AudioEdit e { n(1), n(2), n(3), n(4), n(5) };
                tableDone = f.table.apply(e);
                referenceDone = f.reference->apply(e);
            } else if (w[0] == "z") {
                tableDone = f.table.resizeLast(n(1), n(2));
                referenceDone = f.reference->resizeLast(n(1), n(2));
            } else if (w[0] == "u") {
                tableDone = f.table.undo();
                referenceDone = f.reference->undo();
            } else if (w[0] == "r") {
                tableDone = f.table.redo();
                referenceDone = f.reference->redo();
            }
            QVERIFY2(tableDone == !refused, qPrintable(step));
            QCOMPARE(tableDone, referenceDone);
            if (!tableDone)
                QVERIFY2(f.table.pieces() == now, qPrintable(step + ": a refused step changed the table"));
            // Both apply and redo put an edit in force. A resize is not pushed, because it
            // replaces the last edit, and undo must still restore the pieces from before that
            // edit.
            if (tableDone && (w[0] == "a" || w[0] == "r"))
                before.push_back(now);
            if (tableDone && w[0] == "u") {
                QVERIFY2(f.table.pieces() == before.back(), qPrintable(step + ": undo did not restore the pieces"));
                before.pop_back();
            }
            QCOMPARE(f.table.size(), f.reference->audio().size());
            QCOMPARE(render(f.table, f.takes, 0, f.table.size()), f.reference->audio());
            QCOMPARE(int(f.table.numEdits()), f.reference->numEdits());
            QCOMPARE(int(f.table.numUndone()), f.reference->numUndone());
            QVERIFY(canonical(f.table.pieces()));
        }
        // The count is checked only after the last step, once canonical has held after every step.
        QCOMPARE(int(f.table.numPieces()), pieces);
    }

    void randomSequences_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("base");
        // Odd seeds start from an empty base and even ones from 400 bytes.
        for (quint32 seed : { 1u, 2u, 3u, 4u })
            QTest::addRow("seed %u", seed) << seed << int(seed % 2 ? 0 : 400);
    }

    // Long sequences of every kind of step; reads of ranges at random
    // positions must give the reference's bytes, and a history loaded into
    // a fresh table must give the same table.
    void randomSequences()
    {
        QFETCH(quint32, seed);
        QFETCH(int, base);
        Fixture f(base);
        QRandomGenerator random(seed);
        // Uniform in 0 to n−1, and 0 when n is not positive, so an empty table still gets a
        // position of 0.
        const auto below = [&](qint64 n) { return n <= 0 ? 0 : qint64(random.bounded(quint32(n))); };
        for (int step = 0; step < 3000; ++step) {
            // Kinds 0–4 are edits: 0 removes up to 79 bytes, 1–2 insert, 3–4 overwrite as much as
            // they insert. Kind 5 resizes to an insert, 6 to an overwrite, 7–8 undo and 9 redo.
            const int kind = int(random.bounded(10u));
            const qint64 size = f.table.size();
            bool tableDone = false, referenceDone = false;
            if (kind < 5) {
                const qint64 take = 1 + below(2);
                const qint64 length = below(60);
                // Positions reach size+1, and take offsets reach 1002−length, so some edits start
                // one byte past the end or run up to two bytes past the take, and both sides must
                // refuse them.
                const AudioEdit e { below(size + 2), kind == 0 ? below(80) : kind < 3 ? 0 : length, take,
                                    below(1000 - length + 3), length };
                tableDone = f.table.apply(e);
                referenceDone = f.reference->apply(e);
            } else if (kind < 7) {
                const qint64 length = below(80);
                tableDone = f.table.resizeLast(kind == 5 ? 0 : length, length);
                referenceDone = f.reference->resizeLast(kind == 5 ? 0 : length, length);
            } else if (kind < 9) {
                tableDone = f.table.undo();
                referenceDone = f.reference->undo();
            } else {
                tableDone = f.table.redo();
                referenceDone = f.reference->redo();
            }
            QCOMPARE(tableDone, referenceDone);
            QCOMPARE(f.table.size(), f.reference->audio().size());
            // The window may run past the end; mid clips it there, so the table must clip its
            // pieces the same way.
            const qint64 at = below(f.table.size() + 1);
            const qint64 n = below(200);
            QCOMPARE(render(f.table, f.takes, at, n), f.reference->audio().mid(at, n));
        }
        QCOMPARE(render(f.table, f.takes, 0, f.table.size()), f.reference->audio());
        QVERIFY(canonical(f.table.pieces()));

        // Given the full history and the number in force, a fresh table with the same take sizes
        // must rebuild the same pieces. Redoing both in step must keep them equal until both run
        // out.
        PieceTable loaded;
        loaded.setTakeSize(1, 1000);
        loaded.setTakeSize(2, 1000);
        QVERIFY(loaded.load(base, f.table.edits(), f.table.numEdits()));
        QVERIFY(loaded.pieces() == f.table.pieces());
        while (f.table.numUndone() > 0) {
            QVERIFY(f.table.redo());
            QVERIFY(loaded.redo());
            QVERIFY(loaded.pieces() == f.table.pieces());
        }
        QVERIFY(!loaded.redo());
    }

    // A history from a file may be anything; loading refuses it whole.
    void loadRefusesHistoriesThatDoNotFit_data()
    {
        QTest::addColumn<qint64>("base");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("removed");
        QTest::addColumn<qint64>("take");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<int>("inForce");
        // Each row is a history of one edit, loaded over take 1 of 1000 bytes with inForce edits
        // in force.
        const qint64 huge = std::numeric_limits<qint64>::max();
        QTest::newRow("past the end") << qint64(10) << qint64(11) << qint64(0) << qint64(1) << qint64(0) << qint64(1) << 1;
        // Offset 999 with length 2 ends one byte past the take.
        QTest::newRow("outside its take") << qint64(10) << qint64(0) << qint64(0) << qint64(1) << qint64(999) << qint64(2) << 1;
        QTest::newRow("offset overflows") << qint64(10) << qint64(0) << qint64(0) << qint64(1) << huge << qint64(2) << 1;
        QTest::newRow("length overflows") << qint64(10) << qint64(0) << qint64(0) << qint64(1) << qint64(2) << huge << 1;
        QTest::newRow("negative removed") << qint64(10) << qint64(0) << qint64(-5) << qint64(1) << qint64(0) << qint64(1) << 1;
        // Even an edit that is not in force is checked: take 9 has no size.
        QTest::newRow("unknown take, undone") << qint64(10) << qint64(0) << qint64(0) << qint64(9) << qint64(0) << qint64(1) << 0;
        QTest::newRow("more in force than edits") << qint64(10) << qint64(0) << qint64(0) << qint64(1) << qint64(0) << qint64(1) << 2;
        QTest::newRow("base too large") << huge << qint64(0) << qint64(0) << qint64(1) << qint64(0) << qint64(1) << 1;
        QTest::newRow("negative base") << qint64(-1) << qint64(0) << qint64(0) << qint64(1) << qint64(0) << qint64(1) << 1;
    }

    void loadRefusesHistoriesThatDoNotFit()
    {
        QFETCH(qint64, base);
        QFETCH(qint64, position);
        QFETCH(qint64, removed);
        QFETCH(qint64, take);
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(int, inForce);
        PieceTable table;
        QVERIFY(table.setTakeSize(1, 1000));
        QVERIFY(!table.load(base, { AudioEdit { position, removed, take, offset, length } }, std::size_t(inForce)));
        // A refused load leaves nothing behind: no audio and no edits, either in force or undone.
        QCOMPARE(table.size(), qint64(0));
        QCOMPARE(table.numEdits() + table.numUndone(), std::size_t(0));
    }

    // The sum of many edits that each fit must still stay within the limit.
    void growthStopsAtTheLimit()
    {
        // One insert fills the audio to exactly kMaxBytes. Adding 2 more bytes is refused, but
        // replacing 2 bytes with 2 keeps the size at the limit and is accepted. Take sizes are
        // also held to kMaxBytes and cannot shrink.
        PieceTable table;
        QVERIFY(table.setTakeSize(1, PieceTable::kMaxBytes));
        QVERIFY(table.apply({ 0, 0, 1, 0, PieceTable::kMaxBytes }));
        QVERIFY(!table.apply({ 0, 0, 1, 0, 2 }));
        QVERIFY(table.apply({ 0, 2, 1, 0, 2 }));
        QCOMPARE(table.size(), PieceTable::kMaxBytes);
        QVERIFY(!table.setTakeSize(1, PieceTable::kMaxBytes + 1));
        QVERIFY(!table.setTakeSize(1, 10)); // takes never shrink
    }
};

QTEST_APPLESS_MAIN(TestPieceTable)
#include "tst_piecetable.moc"
