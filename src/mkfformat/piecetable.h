// The edit list of a recording as a piece table: the dictation's audio is a
// sequence of pieces, each a range of bytes of a take (an append-only byte
// stream), and every edit replaces a range of the audio by a range of a take.
// Edits can be undone and redone; a new edit forgets the edits undone.
//
// Pure bookkeeping of byte ranges, no storage: the dictation file keeps the
// edits and the takes' bytes, and asks this table which bytes of which take
// make up a range of the audio.
//
// Costs grow with the number of pieces only, never with the audio's length:
// the pieces are a balanced tree (a treap ordered by audio position, each
// node holding the length of its subtree), so applying, undoing, redoing and
// finding the piece at a position are O(log pieces). Each edit in force keeps
// the pieces it removed, so undo puts them back instead of replaying history.
// Neighbouring pieces that continue each other in one take are always joined,
// so the pieces are a function of the audio alone: undo restores exactly the
// table there was.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace mkf {

// One edit: the bytes [position, position + removed) of the audio are
// replaced by the bytes [takeOffset, takeOffset + length) of take. A removal
// running past the end of the audio removes what is there.
struct AudioEdit {
    std::int64_t position = 0;
    std::int64_t removed = 0;
    std::int64_t take = 0;
    std::int64_t takeOffset = 0;
    std::int64_t length = 0;
    bool operator==(const AudioEdit &) const = default;
};

struct AudioPiece {
    std::int64_t take = 0;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    bool operator==(const AudioPiece &) const = default;
};

class PieceTable {
public:
    // The take that holds the audio before the first edit.
    static constexpr std::int64_t kBaseTake = 0;
    // No audio, take or position beyond this many bytes (a day of 384 kHz,
    // 8-channel, 32-bit audio fits many times), so sums never overflow.
    static constexpr std::int64_t kMaxBytes = std::int64_t(1) << 48;
    // Edits kept (in force and undone) and takes known.
    static constexpr std::size_t kMaxEdits = 1 << 20;
    static constexpr std::size_t kMaxTakes = 1 << 20;

    PieceTable() = default;

    // Forgets every edit: the audio is baseSize bytes of the base take. The
    // takes known stay known. False (and no audio) for a size out of range.
    bool reset(std::int64_t baseSize);

    // Makes a take known with its current size (takes only grow). False
    // for a take or size out of range, or one take too many.
    bool setTakeSize(std::int64_t take, std::int64_t size);
    // -1 for a take not known.
    std::int64_t takeSize(std::int64_t take) const;
    const std::unordered_map<std::int64_t, std::int64_t> &takeSizes() const { return m_takeSizes; }

    // Rebuilds the table from the base and a history: the first inForce
    // edits are applied in order, the rest can be redone. False (and an empty
    // table) when any edit does not fit; failed then says which (edits.size()
    // when the list as a whole does not).
    bool load(std::int64_t baseSize, const std::vector<AudioEdit> &edits, std::size_t inForce,
              std::size_t *failed = nullptr);

    // True when the edit can be applied to the audio as it is: numbers not
    // negative, the position within the audio, the take known and the range
    // inside it, and the result within kMaxBytes.
    bool fits(const AudioEdit &edit) const;

    // Applies the edit, forgetting the edits undone. False, changing
    // nothing, when it does not fit.
    bool apply(const AudioEdit &edit);
    // The last edit in force with a new removed and length; forgets the edits
    // undone. False, changing nothing, when there is no edit in force or the
    // new one does not fit.
    bool resizeLast(std::int64_t removed, std::int64_t length);
    // False when no edit is in force.
    bool undo();
    // False when nothing was undone, or the edit to redo does not fit (only
    // in a history that was not made by this table).
    bool redo();

    std::int64_t size() const { return total(m_root); }
    std::size_t numEdits() const { return m_inForce; }
    std::size_t numUndone() const { return m_edits.size() - m_inForce; }
    // Edits in force first, then the ones undone (next to redo first).
    const std::vector<AudioEdit> &edits() const { return m_edits; }

    // Calls visit(take, offset, length) for each run of take bytes that makes
    // up the audio [position, position + size), in order, clipped to the
    // audio's end; stops early when visit returns false.
    template <class Visit>
    bool forEachPiece(std::int64_t position, std::int64_t size, Visit &&visit) const;

    std::vector<AudioPiece> pieces() const;
    std::size_t numPieces() const;

private:
    struct Node {
        AudioPiece piece;
        std::int64_t total = 0; // bytes of the subtree
        std::uint32_t priority = 0;
        std::int32_t left = -1;
        std::int32_t right = -1;
    };

    std::int64_t total(std::int32_t t) const { return t < 0 ? 0 : m_nodes[std::size_t(t)].total; }
    std::int32_t newNode(const AudioPiece &piece, std::uint32_t priority);
    std::int32_t newNode(const AudioPiece &piece) { return newNode(piece, nextPriority()); }
    void freeTree(std::int32_t t);
    void update(std::int32_t t);
    std::uint32_t nextPriority();
    void split(std::int32_t t, std::int64_t position, std::int32_t &left, std::int32_t &right);
    std::int32_t merge(std::int32_t left, std::int32_t right);
    // merge, joining the pieces at the seam when they continue each other.
    std::int32_t join(std::int32_t left, std::int32_t right);
    // Applies without touching the history; the edit must fit.
    void applyInForce(const AudioEdit &edit);
    void undoInForce();
    bool fitsTake(const AudioEdit &edit) const;

    std::vector<Node> m_nodes;
    std::vector<std::int32_t> m_free;
    std::int32_t m_root = -1;
    std::uint32_t m_random = 0x9E3779B9u;

    std::vector<AudioEdit> m_edits;
    std::size_t m_inForce = 0;
    // For each edit in force, the pieces it removed (a detached subtree).
    std::vector<std::int32_t> m_removed;
    std::unordered_map<std::int64_t, std::int64_t> m_takeSizes;
};

template <class Visit>
bool PieceTable::forEachPiece(std::int64_t position, std::int64_t size, Visit &&visit) const
{
    if (position < 0 || size <= 0 || position >= this->size())
        return true;
    std::int64_t remaining = std::min(size, this->size() - position);
    // Descend to the piece holding position, keeping the nodes still to
    // visit on the right, then walk in order.
    std::vector<std::int32_t> pending;
    std::int32_t t = m_root;
    std::int64_t within = position;
    while (t >= 0) {
        const Node &node = m_nodes[std::size_t(t)];
        const std::int64_t left = total(node.left);
        if (within < left) {
            pending.push_back(t);
            t = node.left;
        } else if (within < left + node.piece.length) {
            within -= left;
            break;
        } else {
            within -= left + node.piece.length;
            t = node.right;
        }
    }
    while (t >= 0 && remaining > 0) {
        const Node &node = m_nodes[std::size_t(t)];
        const std::int64_t n = std::min(node.piece.length - within, remaining);
        if (!visit(node.piece.take, node.piece.offset + within, n))
            return false;
        remaining -= n;
        within = 0;
        if (node.right >= 0) {
            t = node.right;
            while (m_nodes[std::size_t(t)].left >= 0) {
                pending.push_back(t);
                t = m_nodes[std::size_t(t)].left;
            }
        } else if (!pending.empty()) {
            t = pending.back();
            pending.pop_back();
        } else {
            t = -1;
        }
    }
    return true;
}

} // namespace mkf
