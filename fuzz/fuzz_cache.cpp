// The reply cache under a random run of stores, look-ups and clock steps, with requests
// drawn from a small alphabet so that equal, shorter and longer requests meet often.
//
// Every stored reply carries the number of its store, so a reply that a look-up answers
// names the one store it came from.
//
// Properties:
// - a look-up never answers with another request's reply: the reply found was stored
//   for a request that begins with the looked-up bytes (a shorter request may match a
//   longer stored one, never the other way round);
// - with the age test, the reply found is younger than its object's lifetime;
// - right after a read request's reply is stored, looking the request up answers with
//   that reply; replies to other operations are never stored;
// - Count and Head stay within the ring.

#include "data/objecttable.h"
#include "fuzzinput.h"
#include "gateway/responsecache.h"

#include <QList>
#include <cstring>

namespace {

struct Stored
{
    QByteArray request;
    qint64 at;
};

QByteArray requestFrom(fuzz::Input& in)
{
    // Operation mostly read; object among a few codes, short-lived ones included.
    static const uint8_t Objects[] = {0, 1, 16, 22, 200};
    QByteArray request;
    const int length = in.below(8) == 0 ? in.below(300) : 1 + in.below(5);
    const uint8_t shape = in.byte();
    for (int i = 0; i < length; ++i) {
        if (i == 0)
            request.append(char(shape & 0x0C ? 0 : shape & 3));
        else if (i == 1)
            request.append(char(Objects[(shape >> 4) % std::size(Objects)]));
        else
            request.append(char(in.below(3)));
    }
    return request;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    qint64 now = 0;
    const int32_t maxCache = int32_t(in.below(7)) - 1; // -1 and 0 switch the cache off
    ResponseCache cache(maxCache, [&now] { return now; });
    QList<Stored> stores;

    for (int step = 0; step < 64 && !in.empty(); ++step) {
        switch (in.below(4)) {
        case 0: { // a reply arrives
            const QByteArray request = requestFrom(in);
            const qsizetype number = stores.size();
            QByteArray reply = request.left(3);
            reply.append(reinterpret_cast<const char*>(&number), sizeof number);
            if (in.below(16) == 0)
                reply.append(QByteArray(300, 'r')); // too long for an entry
            stores.append({request, now});
            cache.Store(request, reply);

            const bool kept = maxCache > 0 && request.size() >= 3 && request.size() <= 256 &&
                              reply.size() <= 256 && request[0] == 0;
            const std::optional<int32_t> hit = cache.Lookup(request, true);
            if (kept)
                FUZZ_CHECK(hit && cache.replyOf(*hit) == reply);
            else
                FUZZ_CHECK(!hit || cache.replyOf(*hit) != reply);
            break;
        }
        case 1: { // a client asks
            const QByteArray request = requestFrom(in);
            const bool ageTest = in.below(4) != 0;
            const std::optional<int32_t> hit = cache.Lookup(request, ageTest);
            if (!hit)
                break;
            // Operation, object and index at least: a shorter request asks for nothing.
            FUZZ_CHECK(request.size() >= 3);
            const QByteArrayView reply = cache.replyOf(*hit);
            // Up to three request bytes, then the store's number.
            FUZZ_CHECK(reply.size() >= qsizetype(sizeof(qsizetype)) &&
                       reply.size() <= 3 + qsizetype(sizeof(qsizetype)));
            qsizetype number = -1;
            std::memcpy(&number, reply.data() + reply.size() - sizeof number, sizeof number);
            FUZZ_CHECK(number >= 0 && number < stores.size());
            const Stored& source = stores[number];
            FUZZ_CHECK(source.request.startsWith(request));
            FUZZ_CHECK(uint8_t(source.request[0]) == 0);
            if (ageTest)
                FUZZ_CHECK(now - source.at < qint64(objectLifetimeMs(uint8_t(source.request[1]))));
            break;
        }
        case 2: // time passes
            now += in.below(4) == 0 ? in.u16() * 64 : in.below(400);
            break;
        default:
            FUZZ_CHECK(cache.Count() >= 0 && cache.Count() <= qMax(0, cache.MaxCache()));
            FUZZ_CHECK(cache.MaxCache() == 0 ||
                       (cache.Head() >= 0 && cache.Head() < cache.MaxCache()));
            break;
        }
    }
    return 0;
}
