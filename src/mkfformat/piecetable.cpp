// The piece table of a recording's edit list: a treap of pieces ordered by
// their place in the audio, split and merged by byte position.
#include "mkfformat/piecetable.h"

namespace mkf {

// Clears the history and the tree but not m_takeSizes; the base take's size is then overwritten,
// so kBaseTake is always a known take after a reset.
bool PieceTable::reset(std::int64_t baseSize)
{
    m_nodes.clear();
    m_free.clear();
    m_edits.clear();
    m_removed.clear();
    m_inForce = 0;
    m_root = -1;
    // An out-of-range size still leaves a usable table: an empty audio with a base take of size 0,
    // and the false return tells the caller.
    const bool valid = baseSize >= 0 && baseSize <= kMaxBytes;
    if (!valid)
        baseSize = 0;
    m_takeSizes[kBaseTake] = baseSize;
    // A zero size keeps m_root at -1, because the tree never holds a piece of length 0.
    if (baseSize > 0)
        m_root = newNode({ kBaseTake, 0, baseSize });
    return valid;
}

bool PieceTable::setTakeSize(std::int64_t take, std::int64_t size)
{
    if (take < 0 || size < 0 || size > kMaxBytes)
        return false;
    auto it = m_takeSizes.find(take);
    if (it == m_takeSizes.end()) {
        // Only a take not yet known counts toward the limit; growing a known take never fails on
        // it.
        if (m_takeSizes.size() > kMaxTakes)
            return false;
        m_takeSizes.emplace(take, size);
        return true;
    }
    // Edits in force may already use every byte the take had.
    if (size < it->second)
        return false;
    it->second = size;
    return true;
}

std::int64_t PieceTable::takeSize(std::int64_t take) const
{
    const auto it = m_takeSizes.find(take);
    return it == m_takeSizes.end() ? -1 : it->second;
}

bool PieceTable::load(std::int64_t baseSize, const std::vector<AudioEdit> &edits, std::size_t inForce,
                      std::size_t *failed)
{
    if (failed)
        *failed = edits.size();
    // Any failure here, or later in the loop, ends in reset(0), so a failed load never leaves a
    // partly built table.
    if (!reset(baseSize) || inForce > edits.size() || edits.size() > kMaxEdits) {
        reset(0);
        return false;
    }
    // Each edit is checked against the audio as the edits before it left it, which is why checking
    // and applying are done in one pass.
    for (std::size_t i = 0; i < edits.size(); ++i) {
        // Edits undone are checked as far as they can be without the audio
        // they will be redone on; redo checks the rest.
        if (i < inForce ? !fits(edits[i]) : !fitsTake(edits[i])) {
            if (failed)
                *failed = i;
            reset(0);
            return false;
        }
        m_edits.push_back(edits[i]);
        if (i < inForce)
            applyInForce(edits[i]);
    }
    return true;
}

bool PieceTable::fitsTake(const AudioEdit &edit) const
{
    const std::int64_t size = takeSize(edit.take);
    return edit.position >= 0 && edit.removed >= 0 && edit.takeOffset >= 0 && edit.length >= 0 && size >= 0
        && edit.length <= size && edit.takeOffset <= size - edit.length;
}

bool PieceTable::fits(const AudioEdit &edit) const
{
    if (!fitsTake(edit) || edit.position > size())
        return false;
    // A removal past the end is clipped before the size check: with size 100, position 90 and
    // removed 50, only 10 bytes count as removed.
    const std::int64_t removed = std::min(edit.removed, size() - edit.position);
    return size() - removed <= kMaxBytes - edit.length;
}

bool PieceTable::apply(const AudioEdit &edit)
{
    if (m_inForce >= kMaxEdits || !fits(edit))
        return false;
    // Drops the undone edits, so a redo after a new edit has nothing to redo.
    m_edits.resize(m_inForce);
    m_edits.push_back(edit);
    applyInForce(edit);
    return true;
}

bool PieceTable::resizeLast(std::int64_t removed, std::int64_t length)
{
    if (m_inForce == 0)
        return false;
    // Copied before undoInForce, which only moves m_inForce back and leaves m_edits as it was.
    AudioEdit changed = m_edits[m_inForce - 1];
    changed.removed = removed;
    changed.length = length;
    undoInForce();
    if (!fits(changed)) {
        // After the undo, m_edits[m_inForce] is still the old last edit, so reapplying it restores
        // the table exactly.
        applyInForce(m_edits[m_inForce]);
        return false;
    }
    // Cuts off the old last edit and every undone one before the changed edit takes its place.
    m_edits.resize(m_inForce);
    m_edits.push_back(changed);
    applyInForce(changed);
    return true;
}

bool PieceTable::undo()
{
    if (m_inForce == 0)
        return false;
    undoInForce();
    return true;
}

bool PieceTable::redo()
{
    if (numUndone() == 0 || !fits(m_edits[m_inForce]))
        return false;
    applyInForce(m_edits[m_inForce]);
    return true;
}

void PieceTable::applyInForce(const AudioEdit &edit)
{
    // The same clipping as in fits, so the detached subtree holds exactly the bytes that were
    // removed.
    const std::int64_t removed = std::min(edit.removed, size() - edit.position);
    std::int32_t before = -1, rest = -1, gone = -1, after = -1;
    split(m_root, edit.position, before, rest);
    split(rest, removed, gone, after);
    // An edit that only removes adds no node, since pieces of length 0 are never stored.
    const std::int32_t added = edit.length > 0 ? newNode({ edit.take, edit.takeOffset, edit.length }) : -1;
    // join, not merge, on both seams, so the new piece fuses with a neighbour it continues and the
    // pieces stay a function of the audio.
    m_root = join(join(before, added), after);
    // m_removed grows in step with m_inForce; undoInForce takes them back in reverse order.
    m_removed.push_back(gone);
    ++m_inForce;
}

void PieceTable::undoInForce()
{
    const AudioEdit &edit = m_edits[m_inForce - 1];
    std::int32_t before = -1, rest = -1, added = -1, after = -1;
    // The added bytes sit at [position, position + length) whatever join did to them, so two
    // splits by byte count isolate them even if they were fused with neighbours.
    split(m_root, edit.position, before, rest);
    split(rest, edit.length, added, after);
    freeTree(added);
    // The second join refuses the seams that the split cut, giving back the same pieces as before
    // the edit.
    m_root = join(join(before, m_removed.back()), after);
    m_removed.pop_back();
    --m_inForce;
}

std::vector<AudioPiece> PieceTable::pieces() const
{
    std::vector<AudioPiece> out;
    // Visiting the whole audio always returns true here, because the visitor never stops.
    forEachPiece(0, size(), [&](std::int64_t take, std::int64_t offset, std::int64_t length) {
        out.push_back({ take, offset, length });
        return true;
    });
    return out;
}

std::size_t PieceTable::numPieces() const { return pieces().size(); }

// ---------------------------------------------------------------- the treap

std::uint32_t PieceTable::nextPriority()
{
    // xorshift32: the shape only needs priorities that do not follow the
    // positions; a fixed seed keeps runs repeatable.
    m_random ^= m_random << 13;
    m_random ^= m_random >> 17;
    m_random ^= m_random << 5;
    return m_random;
}

std::int32_t PieceTable::newNode(const AudioPiece &piece, std::uint32_t priority)
{
    Node node;
    node.piece = piece;
    node.total = piece.length;
    node.priority = priority;
    // Freed slots are reused first. Indices stay stable because m_nodes never shrinks outside
    // reset.
    if (!m_free.empty()) {
        const std::int32_t t = m_free.back();
        m_free.pop_back();
        m_nodes[std::size_t(t)] = node;
        return t;
    }
    m_nodes.push_back(node);
    return std::int32_t(m_nodes.size() - 1);
}

void PieceTable::freeTree(std::int32_t t)
{
    // An explicit stack instead of recursion; every node reached goes onto m_free, and its stale
    // links are overwritten by newNode.
    std::vector<std::int32_t> pending;
    if (t >= 0)
        pending.push_back(t);
    while (!pending.empty()) {
        const std::int32_t n = pending.back();
        pending.pop_back();
        if (m_nodes[std::size_t(n)].left >= 0)
            pending.push_back(m_nodes[std::size_t(n)].left);
        if (m_nodes[std::size_t(n)].right >= 0)
            pending.push_back(m_nodes[std::size_t(n)].right);
        m_free.push_back(n);
    }
}

void PieceTable::update(std::int32_t t)
{
    Node &node = m_nodes[std::size_t(t)];
    // Valid only once both children's totals are current, which is why split and merge call it
    // after relinking.
    node.total = node.piece.length + total(node.left) + total(node.right);
}

void PieceTable::split(std::int32_t t, std::int64_t position, std::int32_t &left, std::int32_t &right)
{
    if (t < 0) {
        left = right = -1;
        return;
    }
    const std::int64_t leftTotal = total(m_nodes[std::size_t(t)].left);
    const std::int64_t length = m_nodes[std::size_t(t)].piece.length;
    // A position at a piece's start sends the piece to the right, and one at its end sends it to
    // the left, so a cut never makes an empty piece.
    if (position <= leftTotal) {
        std::int32_t a = -1, b = -1;
        split(m_nodes[std::size_t(t)].left, position, a, b);
        m_nodes[std::size_t(t)].left = b;
        update(t);
        left = a;
        right = t;
    } else if (position >= leftTotal + length) {
        std::int32_t a = -1, b = -1;
        split(m_nodes[std::size_t(t)].right, position - leftTotal - length, a, b);
        m_nodes[std::size_t(t)].right = a;
        update(t);
        left = t;
        right = b;
    } else {
        // The position falls inside this piece: cut it. The tail is a new
        // node with a priority of its own (copying the head's would, cut
        // after cut, pile equal priorities into a chain).
        const std::int64_t cut = position - leftTotal;
        // With a left total of 10, a piece length of 20 and position 15, cut is 5: the head keeps
        // 5 bytes and the tail starts 5 bytes further into the take with 15.
        AudioPiece tail = m_nodes[std::size_t(t)].piece;
        tail.offset += cut;
        tail.length -= cut;
        const std::int32_t oldRight = m_nodes[std::size_t(t)].right;
        m_nodes[std::size_t(t)].piece.length = cut;
        m_nodes[std::size_t(t)].right = -1;
        update(t);
        const std::int32_t r = newNode(tail);
        left = t;
        // The tail comes before everything that was in the old right subtree, so merging it first
        // keeps the order.
        right = merge(r, oldRight);
    }
}

std::int32_t PieceTable::merge(std::int32_t left, std::int32_t right)
{
    if (left < 0)
        return right;
    if (right < 0)
        return left;
    // The node with the higher priority becomes the root. Every byte of left must come before
    // every byte of right.
    if (m_nodes[std::size_t(left)].priority >= m_nodes[std::size_t(right)].priority) {
        const std::int32_t merged = merge(m_nodes[std::size_t(left)].right, right);
        m_nodes[std::size_t(left)].right = merged;
        update(left);
        return left;
    }
    const std::int32_t merged = merge(left, m_nodes[std::size_t(right)].left);
    m_nodes[std::size_t(right)].left = merged;
    update(right);
    return right;
}

std::int32_t PieceTable::join(std::int32_t left, std::int32_t right)
{
    if (left < 0)
        return right;
    if (right < 0)
        return left;
    // The rightmost node of left and the leftmost node of right are the two pieces that meet at
    // the seam.
    std::int32_t last = left;
    while (m_nodes[std::size_t(last)].right >= 0)
        last = m_nodes[std::size_t(last)].right;
    std::int32_t first = right;
    while (m_nodes[std::size_t(first)].left >= 0)
        first = m_nodes[std::size_t(first)].left;
    const AudioPiece head = m_nodes[std::size_t(last)].piece;
    const AudioPiece tail = m_nodes[std::size_t(first)].piece;
    // Take 2 at offset 0 length 30, followed by take 2 at offset 30 length 10, fuse into one piece
    // of length 40.
    if (head.take != tail.take || head.offset + head.length != tail.offset)
        return merge(left, right);
    // The right side's first piece continues the left side's last one:
    // lengthen the last and drop the first.
    std::int32_t firstAlone = -1, rest = -1;
    // Splitting right at the first piece's length detaches exactly that node, because the position
    // falls on its end.
    split(right, tail.length, firstAlone, rest);
    freeTree(firstAlone);
    // Every node on left's right spine has the last piece in its subtree, so each total grows by
    // the bytes taken over; only the spine's end gets a longer piece.
    for (std::int32_t t = left; t >= 0; t = m_nodes[std::size_t(t)].right) {
        m_nodes[std::size_t(t)].total += tail.length;
        if (m_nodes[std::size_t(t)].right < 0)
            m_nodes[std::size_t(t)].piece.length += tail.length;
    }
    return merge(left, rest);
}

} // namespace mkf
