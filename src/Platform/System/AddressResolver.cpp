/*
 * Looks up the addresses of a name, either by running dig or from a table. The dig resolver builds
 * a request, lets the process runner carry it out within the deadline and turns the output into
 * lines; a failed step leaves ran false and puts the reason in errorString. The simulated resolver
 * logs each query and answers from its table, with a mutex guarding its state.
 */
#include "Platform/System/AddressResolver.h"

#include "Platform/System/ProcessRunner.h"

#include <QStringDecoder>

namespace {

QString familyRecord(AddressResolver::Family family)
{
    return family == AddressResolver::Family::IPv4 ? QStringLiteral("A") : QStringLiteral("AAAA");
}

} // namespace

DigResolver::DigResolver(ProcessRunner &processes, QString digProgram, std::chrono::milliseconds deadline)
    : m_processes(processes), m_program(std::move(digProgram)), m_deadline(deadline)
{
}

AddressResolver::Answer DigResolver::lookUp(const QString &name, Family family)
{
    ProcessRequest request;
    request.program = m_program;
    // The name and the type go after -q and -t: a bare one-label name such as "mx" or "in"
    // would be read as a record type or a class.
    request.arguments = {QStringLiteral("+short"), QStringLiteral("@8.8.8.8"), QStringLiteral("-q"), name,
                         QStringLiteral("-t"),     familyRecord(family)};
    // Only standard output is parsed, so dig's diagnostics on standard error are dropped.
    request.standardError = ProcessRequest::Output::Discard;
    request.timeLimit = m_deadline;
    const ProcessResult result = m_processes.run(request);

    Answer answer;
    if (!result.started) {
        answer.errorString = result.errorString;
        return answer;
    }
    if (result.timedOut) {
        answer.errorString = QStringLiteral("no answer within %1 ms").arg(m_deadline.count());
        return answer;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(result.standardOutput);
    if (decoder.hasError()) {
        answer.errorString = QStringLiteral("the answer is not UTF-8");
        return answer;
    }
    // This means that dig finished in time with readable output; its exit status is not consulted,
    // so the lines still need checking by the caller.
    answer.ran = true;
    // Empty parts are kept: "a\nb\n" gives "a", "b" and an empty string, and no output at all
    // gives one empty string.
    answer.lines = text.split(QLatin1Char('\n'));
    return answer;
}

AddressResolver::Answer SimulatedAddressResolver::lookUp(const QString &name, Family family)
{
    std::lock_guard lock(m_mutex);
    // The query is recorded before the unavailable check, so failed look-ups show up in queries()
    // too.
    m_queries.append(name + QLatin1Char(' ') + familyRecord(family));
    Answer answer;
    if (!m_unavailable.isEmpty()) {
        answer.errorString = m_unavailable;
        return answer;
    }
    answer.ran = true;
    // The key joins name and record type, as in "example.org AAAA", so the two families have
    // separate entries. Names must match exactly, including case; a missing key gives no lines but
    // still counts as having run.
    answer.lines = m_lines.value(name + QLatin1Char(' ') + familyRecord(family));
    return answer;
}

void SimulatedAddressResolver::setLines(const QString &name, Family family, const QStringList &lines)
{
    std::lock_guard lock(m_mutex);
    m_lines.insert(name + QLatin1Char(' ') + familyRecord(family), lines);
}

// While this text is set, every look-up fails with it, whatever the table holds; an empty text
// makes the table answer again.
void SimulatedAddressResolver::setUnavailable(const QString &errorString)
{
    std::lock_guard lock(m_mutex);
    m_unavailable = errorString;
}

QStringList SimulatedAddressResolver::queries() const
{
    std::lock_guard lock(m_mutex);
    return m_queries;
}
