/*
 * Turns one StatusFacts into the two answers of the status endpoint: the metrics text format,
 * appended to one byte array, and an indented JSON document. Both walk StatusFactRows in order.
 * Both give the link state, the age of the last frame and the round-trip histogram forms of their
 * own, with nanoseconds turned into seconds. family writes a metric's HELP and TYPE pair, and
 * sample writes one prefixed sample line.
 */
#include "status/statusoutput.h"

#include "status/statusfacts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr const char* Prefix = "sarvik_";

QByteArray seconds(qint64 nanoseconds)
{
    // Uses fifteen significant digits in 'g' form, so 250000000 ns prints as 0.25, with no
    // trailing zeros.
    return QByteArray::number(double(nanoseconds) / 1e9, 'g', 15);
}

void family(QByteArray& out, const char* name, const char* type, const char* help)
{
    out += "# HELP ";
    out += Prefix;
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += Prefix;
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void sample(QByteArray& out, const char* name, const QByteArray& labels, const QByteArray& value)
{
    out += Prefix;
    out += name;
    if (!labels.isEmpty())
        out += '{' + labels + '}';
    out += ' ';
    out += value;
    out += '\n';
}

constexpr LinkState LinkStates[] = {LinkState::Idle, LinkState::Waiting, LinkState::Unreachable};

} // namespace

QByteArray metricsText(const StatusFacts& f)
{
    QByteArray out;
    out.reserve(6000);
    family(out, "link_state", "gauge",
           "The state of the link to the exchange: 1 for the state it is in.");
    // One sample per state, 1 for the current state and 0 for the others, so every state has a
    // sample at every scrape.
    for (LinkState state : LinkStates)
        sample(out, "link_state", QByteArray("state=\"") + linkStateName(state) + '"',
               f.link == state ? "1" : "0");

    // previous starts empty and no row has an empty metric name, so the first row always writes
    // its HELP and TYPE.
    const char* previous = "";
    for (int i = 0; i < StatusFactRowCount; ++i) {
        const StatusFactRow& row = StatusFactRows[i];
        // Rows of one metric (a label each) follow each other and share its two lines.
        if (qstrcmp(row.metric, previous) != 0)
            family(out, row.metric, row.type, row.help);
        previous = row.metric;
        sample(out, row.metric, row.label, QByteArray::number(f.*row.value));
    }

    // Absent before the first frame: there is no age to give, and 0 would claim a frame.
    family(out, "last_frame_age_seconds", "gauge",
           "Seconds since the last good frame from the exchange.");
    if (f.lastFrameAge)
        sample(out, "last_frame_age_seconds", {}, QByteArray::number(*f.lastFrameAge, 'f', 3));

    const char* rt = "relay_round_trip_seconds";
    family(out, rt, "histogram",
           "Time from writing a client's request to the exchange to the arrival of its reply.");
    const QByteArray bucket = QByteArray(rt) + "_bucket";
    // Buckets are cumulative: with per-bucket counts 2, 3 and 0 the samples read 2, 5 and 5. The
    // +Inf bucket takes the histogram's total count.
    quint64 cumulative = 0;
    for (std::size_t i = 0; i < LatencyHistogram::Bounds.size(); ++i) {
        cumulative += f.roundTrip.bucket(i);
        sample(out, bucket.constData(), "le=\"" + seconds(LatencyHistogram::Bounds[i]) + '"',
               QByteArray::number(cumulative));
    }
    sample(out, bucket.constData(), "le=\"+Inf\"", QByteArray::number(f.roundTrip.count()));
    sample(out, (QByteArray(rt) + "_sum").constData(), {}, seconds(f.roundTrip.sumNanoseconds()));
    sample(out, (QByteArray(rt) + "_count").constData(), {},
           QByteArray::number(f.roundTrip.count()));
    return out;
}

QByteArray statusJson(const StatusFacts& f, const QStringList& logLines, const QString& statusLine)
{
    QJsonObject root;
    QJsonObject link;
    link.insert("state", linkStateName(f.link));
    link.insert("lastFrameAgeSeconds", f.lastFrameAge ? QJsonValue(*f.lastFrameAge) : QJsonValue());
    root.insert("link", link);
    for (int i = 0; i < StatusFactRowCount; ++i) {
        const StatusFactRow& row = StatusFactRows[i];
        // The group read from root is a copy, so it is changed and written back. Rows that name
        // the same group gather into one object.
        QJsonObject group = root.value(row.group).toObject();
        group.insert(row.key, qint64(f.*row.value));
        root.insert(row.group, group);
    }
    QJsonObject roundTrip;
    QJsonArray buckets;
    quint64 cumulative = 0;
    for (std::size_t i = 0; i < LatencyHistogram::Bounds.size(); ++i) {
        cumulative += f.roundTrip.bucket(i);
        // Each bound is given in seconds as a double, with the same cumulative count as the text
        // form.
        buckets.append(QJsonObject{{"le", double(LatencyHistogram::Bounds[i]) / 1e9},
                                   {"count", qint64(cumulative)}});
    }
    roundTrip.insert("buckets", buckets);
    roundTrip.insert("count", qint64(f.roundTrip.count()));
    roundTrip.insert("sumSeconds", double(f.roundTrip.sumNanoseconds()) / 1e9);
    root.insert("roundTrip", roundTrip);
    root.insert("statusLine", statusLine);
    root.insert("log", QJsonArray::fromStringList(logLines));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}
