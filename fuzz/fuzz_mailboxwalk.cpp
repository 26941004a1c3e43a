// The walk of the mail library's mailbox records, over records built in memory from the
// input: up to 8 mailboxes with up to 4 groups of up to 4 messages each, every record a
// heap block of exactly its size (a read past a record stops a sanitizer build), and a
// few links bent to point anywhere: shared tails, cut lists and lists that loop.
//
// Properties:
// - the walk ends, also on lists that loop, and it answers that it finished exactly when
//   no list it follows loops and it stays within its limits (small ones from the input,
//   or the defaults);
// - a full read sets the counters of every listed extension to its groups' numbers (by
//   kind: other, "H", "F") and registers one line per message it passes;
// - a read of changes moves the counters of listed extensions by exactly as much as the
//   register grows or shrinks (modulo 256), adds at most one line per new message and
//   removes at most one per message gone;
// - the fourth counter of a row is never changed by a read of changes, and rows of
//   extensions that are not listed never change.

#include "data/extensiontable.h"
#include "fuzzinput.h"
#include "mail/mailboxwalk.h"
#include "mail/messageregister.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace {

constexpr int MaxMailboxes = 8;
constexpr int MaxGroups = 4;
constexpr int MaxItems = 4;
// Extension numbers the table may hold, then names it never holds (one of them fills
// the whole name field without a terminator).
const char* const Names[] = {"201", "202", "203", "310", "21", "999", ""};
constexpr int KnownNames = 5;

struct Item
{
    uint32_t flags = 0;
    uint32_t id = 0;
    int next = -1;
};
struct Group
{
    char kind = 0;
    uint16_t count = 0;
    int firstItem = -1;
    int next = -1;
};
struct Mailbox
{
    int name = 0;
    int firstGroup = -1;
    int next = -1;
};

// The records as the library would hand them out, built from the index-linked model.
struct Records
{
    std::vector<std::unique_ptr<unsigned char[]>> mailboxes, groups, items;

    template <typename T> static void put(unsigned char* record, size_t offset, T value)
    {
        std::memcpy(record + offset, &value, sizeof value);
    }
    static std::unique_ptr<unsigned char[]> block(size_t size)
    {
        std::unique_ptr<unsigned char[]> b(new unsigned char[size]);
        std::memset(b.get(), 0xA5, size); // bytes the library owns: anything
        return b;
    }
    static const unsigned char* at(const std::vector<std::unique_ptr<unsigned char[]>>& v, int i)
    {
        return i < 0 ? nullptr : v[size_t(i)].get();
    }

    Records(const std::vector<Mailbox>& mb, const std::vector<Group>& gr,
            const std::vector<Item>& it)
    {
        for (size_t i = 0; i < mb.size(); ++i)
            mailboxes.push_back(block(AVX_MAILBOX_SIZE));
        for (size_t i = 0; i < gr.size(); ++i)
            groups.push_back(block(AVX_GROUP_SIZE));
        for (size_t i = 0; i < it.size(); ++i)
            items.push_back(block(AVX_ITEM_SIZE));
        for (size_t i = 0; i < it.size(); ++i) {
            unsigned char* r = items[i].get();
            put(r, AVX_ITEM_FLAGS_OFFSET, it[i].flags);
            put(r, AVX_ITEM_ID_OFFSET, it[i].id);
            put(r, AVX_ITEM_NEXT_OFFSET, at(items, it[i].next));
        }
        for (size_t i = 0; i < gr.size(); ++i) {
            unsigned char* r = groups[i].get();
            r[AVX_GROUP_KIND_OFFSET] = uint8_t(gr[i].kind);
            put(r, AVX_GROUP_COUNT_OFFSET, gr[i].count);
            put(r, AVX_GROUP_FIRST_ITEM_OFFSET, at(items, gr[i].firstItem));
            put(r, AVX_GROUP_NEXT_OFFSET, at(groups, gr[i].next));
        }
        for (size_t i = 0; i < mb.size(); ++i) {
            unsigned char* r = mailboxes[i].get();
            char* name = reinterpret_cast<char*>(r + AVX_MAILBOX_NAME_OFFSET);
            if (mb[i].name == int(std::size(Names)) - 1) {
                std::memset(name, '7', AVX_MAILBOX_NAME_CAPACITY); // no terminator
            } else {
                std::memset(name, 0, AVX_MAILBOX_NAME_CAPACITY);
                std::strcpy(name, Names[mb[i].name]);
            }
            put(r, AVX_MAILBOX_FIRST_GROUP_OFFSET, at(groups, mb[i].firstGroup));
            put(r, AVX_MAILBOX_NEXT_OFFSET, at(mailboxes, mb[i].next));
        }
    }
};

// The nodes of a list from its first index, in order; empty optional when it loops.
template <typename Node>
std::optional<std::vector<int>> chain(const std::vector<Node>& nodes, int first)
{
    std::vector<int> order;
    std::set<int> seen;
    for (int i = first; i >= 0; i = nodes[size_t(i)].next) {
        if (!seen.insert(i).second)
            return std::nullopt;
        order.push_back(i);
    }
    return order;
}

int classOf(char kind)
{
    return kind == 'F' ? 2 : kind == 'H' ? 1 : 0; // counter positions: other 0, H 1, F 2
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const MailboxReadMode mode = (in.byte() & 1) ? MailboxReadMode::Full : MailboxReadMode::Changes;

    ExtensionTable table;
    table.NumberCount = uint8_t(in.below(KnownNames + 1));
    for (int i = 0; i < table.NumberCount; ++i) {
        std::strcpy(table.Numbers[size_t(i)].number.data(), Names[i]);
        for (auto& c : table.Numbers[size_t(i)].counts)
            c = in.byte();
    }
    MessageRegister reg;
    for (int i = in.below(9); i > 0; --i)
        reg.add("FHM"[in.below(3)], in.below(16));

    static const char Kinds[] = {'F', 'H', 'M', 'X', 0};
    std::vector<Mailbox> mailboxes(size_t(in.below(MaxMailboxes + 1)));
    std::vector<Group> groups;
    std::vector<Item> items;
    for (size_t m = 0; m < mailboxes.size(); ++m) {
        mailboxes[m].name = in.below(int(std::size(Names)));
        mailboxes[m].next = m + 1 < mailboxes.size() ? int(m + 1) : -1;
        int previousGroup = -1;
        for (int g = in.below(MaxGroups + 1); g > 0; --g) {
            Group group;
            group.kind = Kinds[in.below(int(std::size(Kinds)))];
            group.count = in.u16();
            int previousItem = -1;
            for (int k = in.below(MaxItems + 1); k > 0; --k) {
                const uint8_t f = in.byte();
                items.push_back(Item{uint32_t(f & 0x0F) | (uint32_t(f & 0xF0) << 24),
                                     uint32_t(in.below(16)), -1});
                const int index = int(items.size()) - 1;
                (previousItem < 0 ? group.firstItem : items[size_t(previousItem)].next) = index;
                previousItem = index;
            }
            groups.push_back(group);
            const int index = int(groups.size()) - 1;
            (previousGroup < 0 ? mailboxes[m].firstGroup : groups[size_t(previousGroup)].next) =
                index;
            previousGroup = index;
        }
    }
    // Bent links: any list may end anywhere, share another's tail, or loop.
    for (int bends = in.below(4); bends > 0; --bends) {
        const int which = in.below(3);
        if (which == 0 && !mailboxes.empty())
            mailboxes[size_t(in.below(int(mailboxes.size())))].next =
                in.below(int(mailboxes.size()) + 1) - 1;
        else if (which == 1 && !groups.empty())
            groups[size_t(in.below(int(groups.size())))].next =
                in.below(int(groups.size()) + 1) - 1;
        else if (which == 2 && !items.empty())
            items[size_t(in.below(int(items.size())))].next = in.below(int(items.size()) + 1) - 1;
    }

    MailboxWalkLimits limits;
    if (in.byte() & 1) {
        limits.mailboxes = in.below(12);
        limits.groups = in.below(40);
        limits.items = in.below(80);
    }

    // What the walk should pass, in order, or nothing when some list loops.
    bool loops = false;
    int groupsPassed = 0;
    bool allListed = true;
    int itemsPassed = 0;
    int newPassed = 0;
    int gonePassed = 0;
    std::vector<std::pair<int, std::array<int, 3>>> visits; // mailbox name, sums by class
    const auto boxes = chain(mailboxes, mailboxes.empty() ? -1 : 0);
    loops = !boxes;
    for (int m : boxes.value_or(std::vector<int>{})) {
        std::array<int, 3> sums{};
        const auto groupOrder = chain(groups, mailboxes[size_t(m)].firstGroup);
        if (!groupOrder) {
            loops = true;
            break;
        }
        groupsPassed += int(groupOrder->size());
        for (int g : *groupOrder) {
            sums[size_t(classOf(groups[size_t(g)].kind))] += groups[size_t(g)].count;
            const auto itemOrder = chain(items, groups[size_t(g)].firstItem);
            if (!itemOrder) {
                loops = true;
                break;
            }
            for (int k : *itemOrder) {
                ++itemsPassed;
                (items[size_t(k)].flags & AVX_ITEM_GONE_MASK ? gonePassed : newPassed) += 1;
            }
        }
        const int name = mailboxes[size_t(m)].name;
        allListed = allListed && name < table.NumberCount;
        visits.push_back({name, sums});
    }

    const Records records(mailboxes, groups, items);
    const ExtensionTable before = table;
    const qsizetype registered = reg.size();
    const bool finished = walkMailboxRecords(
        Records::at(records.mailboxes, mailboxes.empty() ? -1 : 0), mode, reg, table, limits);
    FUZZ_CHECK(finished == (!loops && int(visits.size()) <= limits.mailboxes &&
                            groupsPassed <= limits.groups && itemsPassed <= limits.items));
    if (!finished)
        return 0; // what it changed is the caller's to undo

    std::set<int> listed;
    for (const auto& visit : visits)
        listed.insert(visit.first);
    for (int i = 0; i < table.NumberCount; ++i)
        if (!listed.count(i))
            FUZZ_CHECK(table.Numbers[size_t(i)].counts == before.Numbers[size_t(i)].counts);

    if (mode == MailboxReadMode::Full) {
        FUZZ_CHECK(reg.size() == registered + itemsPassed);
        std::map<int, std::array<int, 3>> last;
        for (const auto& visit : visits)
            last[visit.first] = visit.second;
        for (const auto& [name, sums] : last) {
            if (name >= table.NumberCount)
                continue;
            const auto& counts = table.Numbers[size_t(name)].counts;
            FUZZ_CHECK(counts[0] == uint8_t(sums[0]) && counts[1] == uint8_t(sums[1]) &&
                       counts[2] == uint8_t(sums[2]) && counts[3] == 0);
        }
        return 0;
    }

    FUZZ_CHECK(reg.size() <= registered + newPassed && reg.size() >= registered - gonePassed);
    if (allListed) {
        int moved = 0;
        for (int i = 0; i < table.NumberCount; ++i) {
            const auto& now = table.Numbers[size_t(i)].counts;
            const auto& then = before.Numbers[size_t(i)].counts;
            FUZZ_CHECK(now[3] == then[3]);
            for (int c = 0; c < 3; ++c)
                moved += int(now[size_t(c)]) - int(then[size_t(c)]);
        }
        FUZZ_CHECK(uint8_t(moved) == uint8_t(reg.size() - registered));
    }
    return 0;
}
