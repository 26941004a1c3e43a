#include "mail/mailboxwalk.h"

#include "data/extensiontable.h"
#include "mail/messageregister.h"

namespace {

// The three counters a mailbox's messages fall into, as running sums.
struct KindSums
{
    int other = 0;
    int h = 0;
    int f = 0;

    void add(char kind, int change)
    {
        if (kind == 'F')
            f += change;
        else if (kind == 'H')
            h += change;
        else
            other += change;
    }
};

// Tells a list that leads back to a record already passed, without remembering every
// record (Brent's method): a mark is set on the record reached after 1, 2, 4, 8, ...
// steps, and a list that loops comes back onto its mark within twice its length.
class LoopGuard
{
public:
    // next: the non-null record that follows the current one.
    bool revisits(const void* next)
    {
        if (next == m_mark)
            return true;
        if (++m_steps == m_span) {
            m_mark = next;
            m_span *= 2;
            m_steps = 0;
        }
        return false;
    }

private:
    const void* m_mark = nullptr;
    qint64 m_span = 1;
    qint64 m_steps = 0;
};

// What is left of each limit; a walk that would go beyond one stops.
struct Budget
{
    int mailboxes;
    int groups;
    int items;

    static bool take(int& left) { return left-- > 0; }
};

bool walkGroups(const unsigned char* first, MailboxReadMode mode, MessageRegister& reg,
                Budget& budget, KindSums& sums)
{
    LoopGuard groupLoop;
    for (auto group = first; group != nullptr; group = avx_group_next(group)) {
        if (!Budget::take(budget.groups))
            return false;
        const char kind = avx_group_kind(group);
        if (mode == MailboxReadMode::Full)
            sums.add(kind, avx_group_count(group));
        LoopGuard itemLoop;
        for (auto item = avx_group_first_item(group); item; item = avx_item_next(item)) {
            if (!Budget::take(budget.items))
                return false;
            const uint32_t id = avx_item_id(item);
            if (mode == MailboxReadMode::Full) {
                reg.add(kind, id);
            } else if (avx_item_flags(item) & AVX_ITEM_GONE_MASK) {
                // Each item counts under its own kind: a new one under its group's, a
                // gone one under the kind the register remembers, so a group that mixes
                // both keeps every counter right.
                if (const auto counted = reg.take(id))
                    sums.add(*counted, -1);
            } else {
                sums.add(kind, +1);
                reg.add(kind, id);
            }
            const unsigned char* next = avx_item_next(item);
            if (next && itemLoop.revisits(next))
                return false;
        }
        const unsigned char* next = avx_group_next(group);
        if (next && groupLoop.revisits(next))
            return false;
    }
    return true;
}

} // namespace

bool walkMailboxRecords(const void* head, MailboxReadMode mode, MessageRegister& reg,
                        ExtensionTable& extensions, const MailboxWalkLimits& limits)
{
    Budget budget{limits.mailboxes, limits.groups, limits.items};
    LoopGuard mailboxLoop;
    for (auto mailbox = static_cast<const unsigned char*>(head); mailbox != nullptr;
         mailbox = avx_mailbox_next(mailbox)) {
        if (!Budget::take(budget.mailboxes))
            return false;
        KindSums sums;
        if (!walkGroups(avx_mailbox_first_group(mailbox), mode, reg, budget, sums))
            return false;
        const char* name = nullptr;
        const size_t length = avx_mailbox_name(mailbox, &name);
        const QByteArrayView number(name, qsizetype(length));
        // The table takes the second and third value crossed: F goes to position 2, H to 1.
        if (mode == MailboxReadMode::Full)
            extensions.SetMailboxCounts(number, uint8_t(sums.other), uint8_t(sums.f),
                                        uint8_t(sums.h), 0);
        else
            extensions.AddMailboxCounts(number, uint8_t(sums.other), uint8_t(sums.f),
                                        uint8_t(sums.h), 0);
        const unsigned char* next = avx_mailbox_next(mailbox);
        if (next && mailboxLoop.revisits(next))
            return false;
    }
    return true;
}
