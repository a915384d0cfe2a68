// The Linux helper applying a large block list: a hosts input of 100,000 names, or an anchor
// input of 300,000 rules (100,000 addresses), checked and written on files of a temporary
// folder with a stand-in nft; and both together loaded by the real nft into a network namespace
// of the run's own (skipped where one cannot be made). Each timed run replaces the rules of the
// run before. The helper runs on the cores this process
// may use. Goals: each stand-in case within 5 s; the real load within 3 s with the machine's
// other cores saturated.

#include "Core/Managers/Enforcement/WebsiteDorver.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/Runtime/SystemLayout.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeHelperBenchFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray hostsInput(int names)
{
    QByteArray text = "# BEGIN DORV DORV\n";
    for (int i = 0; i < names; ++i)
        text += (i % 2 ? "::\tsite-" : "0.0.0.0\tsite-") + QByteArray::number(i / 2) + ".example.com\n";
    return text + "# END DORV DORV\n";
}

QByteArray anchorInput(int addresses)
{
    QByteArray text = "# Options\nset block-policy return\nset skip on lo0\n\n"
                      "block return out proto udp from any to any port 443\n\n";
    for (int i = 0; i < addresses; ++i) {
        // Every fourth address an IPv6 one; the IPv4 ones in 10.0.0.0/8.
        const QByteArray address = i % 4 == 3 ? "2001:db8::" + QByteArray::number(i >> 16, 16) + ':' +
                                                    QByteArray::number(i & 0xffff, 16)
                                              : "10." + QByteArray::number((i >> 16) & 255) + '.' +
                                                    QByteArray::number((i >> 8) & 255) + '.' +
                                                    QByteArray::number(i & 255);
        text += "block return out proto tcp from any to " + address + " port 80\n";
        text += "block return out proto tcp from any to " + address + " port 443\n";
        text += "block return out proto udp from any to " + address + " port 443\n";
    }
    return text;
}

// A network namespace of the benchmark's own, held by a sleeping process (an account other than
// root maps itself to root in a user namespace of its own), and the command that runs a program
// in it; empty where nft or such a namespace is not to be had.
class PrivateNetwork {
public:
    explicit PrivateNetwork(const QString &nft)
    {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        const QString nsenter = QStandardPaths::findExecutable(QStringLiteral("nsenter"));
        if (nft.isEmpty() || unshare.isEmpty() || nsenter.isEmpty())
            return;
        const bool root = ::geteuid() == 0;
        m_holder.start(
            unshare, (root ? QStringList{} : QStringList{QStringLiteral("--user"), QStringLiteral("--map-root-user")}) +
                         QStringList{QStringLiteral("--net"), QStringLiteral("sleep"), QStringLiteral("3600")});
        if (!m_holder.waitForStarted(30000))
            return;
        const QStringList command = QStringList{nsenter, QStringLiteral("-t"), QString::number(m_holder.processId())} +
                                    (root ? QStringList{} : QStringList{QStringLiteral("-U")}) +
                                    QStringList{QStringLiteral("-n")};
        // unshare makes the namespace, then becomes the sleeping process; nothing runs before the
        // holder's namespace is seen to differ from this process's own.
        const QByteArray own = namespaceOf(QStringLiteral("self"));
        for (int attempt = 0; attempt < 300 && m_holder.state() == QProcess::Running; ++attempt) {
            const QByteArray held = namespaceOf(QString::number(m_holder.processId()));
            if (!held.isEmpty() && !own.isEmpty() && held != own) {
                QProcess probe;
                probe.start(command.first(),
                            command.mid(1) + QStringList{nft, QStringLiteral("list"), QStringLiteral("tables")});
                if (probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
                    m_command = command;
                return;
            }
            m_holder.waitForFinished(100);
        }
    }
    ~PrivateNetwork()
    {
        m_holder.kill();
        m_holder.waitForFinished(30000);
    }
    QStringList command() const { return m_command; }

private:
    static QByteArray namespaceOf(const QString &process)
    {
        char target[128] = {};
        const ssize_t size = ::readlink(QFile::encodeName(QStringLiteral("/proc/%1/ns/net").arg(process)).constData(),
                                        target, sizeof(target) - 1);
        return size > 0 ? QByteArray(target, int(size)) : QByteArray();
    }

    QProcess m_holder;
    QStringList m_command;
};

// Arg 0: 100,000 host names with a small anchor; arg 1: 300,000 anchor rules with a small
// hosts input; arg 2: both large, loaded by the real nft in a private network namespace.
void BM_LinuxHelperAppliesALargeBlockList(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString root = folder.path();
    for (const char *path : {"/etc/dorv", "/tmp", "/inputs"})
        QDir().mkpath(root + QLatin1String(path));
    ::chmod(QFile::encodeName(root + QStringLiteral("/inputs")).constData(), 0700);
    SystemLayout layout = SystemLayout::linuxSystem();
    layout.hostsFile = root + QStringLiteral("/etc/hosts");
    layout.pfAnchorFile = root + QStringLiteral("/etc/dorv/dorv.nft");
    layout.pfConfFile = layout.pfAnchorFile;
    layout.helperTemporaryFolder = root + QStringLiteral("/tmp");
    layout.resolvedRuntimeFolder = root + QStringLiteral("/run/absent");
    const bool realNft = state.range(0) == 2;
    std::optional<PrivateNetwork> network;
    QStringList namespaceCommand;
    if (realNft) {
        layout.nft = QStandardPaths::findExecutable(QStringLiteral("nft"),
                                                    {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        network.emplace(layout.nft);
        namespaceCommand = network->command();
        if (namespaceCommand.isEmpty()) {
            state.SkipWithError("nft or a private network namespace is not to be had here");
            return;
        }
    } else {
        layout.nft = root + QStringLiteral("/nft");
    }
    WebsiteDorverServices services;
    services.layout = layout;
    services.makeRedirectQueue = [](const QString &label) { return std::make_unique<ManualSerialQueue>(label); };
    const auto dorver = WebsiteDorver::create(services);
    const QString helper = root + QStringLiteral("/dorv-helper");
    const QString hosts = root + QStringLiteral("/inputs/hosts.in");
    const QString anchor = root + QStringLiteral("/inputs/anchor.in");
    const bool largeHosts = state.range(0) != 1;
    const bool largeAnchor = state.range(0) != 0;
    if (!writeHelperBenchFile(helper, dorver->helperScriptText().toUtf8()) ||
        (!realNft && !writeHelperBenchFile(layout.nft, "#!/bin/sh\nexit 0\n")) ||
        !writeHelperBenchFile(hosts, hostsInput(largeHosts ? 100000 : 10)) ||
        !writeHelperBenchFile(anchor, anchorInput(largeAnchor ? 100000 : 10))) {
        state.SkipWithError("cannot write the inputs");
        return;
    }
    if (!realNft)
        QFile::setPermissions(layout.nft, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QStringList command =
        namespaceCommand + QStringList{QStringLiteral("/bin/bash"), helper, QStringLiteral("apply"), hosts, anchor};
    const auto apply = [&command]() -> QByteArray {
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(command.first(), command.mid(1));
        if (!run.waitForFinished(600000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
            return "the helper failed: " + run.readAll();
        return {};
    };
    // Each run replaces the section and the table of the one before, as a change of the running
    // sessions does: the first, untimed, writes them.
    QByteArray failure;
    if (!writeHelperBenchFile(layout.hostsFile, "127.0.0.1\tlocalhost\n")) {
        state.SkipWithError("cannot write the hosts file");
        return;
    }
    failure = apply();
    for (auto _ : state) {
        if (failure.isEmpty())
            failure = apply();
    }
    if (!failure.isEmpty()) {
        state.SkipWithError(failure.constData());
        return;
    }
    state.SetLabel(realNft      ? "100,000 host names + 300,000 anchor rules, real nft"
                   : largeHosts ? "100,000 host names"
                                : "300,000 anchor rules");
}

} // namespace

BENCHMARK(BM_LinuxHelperAppliesALargeBlockList)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
