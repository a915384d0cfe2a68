// The Linux helper applying a large block list: a hosts input of 100,000 names, or an anchor
// input of 300,000 rules (100,000 addresses), checked and written on files of a temporary
// folder with a stand-in nft, pinned to one core where taskset is there. Goal: each within 5 s.

#include "Core/Managers/Enforcement/WebsiteDorver.h"
#include "Platform/Runtime/SerialQueue.h"
#include "Platform/Runtime/SystemLayout.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <sys/stat.h>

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

// Arg 0: 100,000 host names with a small anchor; arg 1: 300,000 anchor rules with a small
// hosts input.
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
    layout.nft = root + QStringLiteral("/nft");
    WebsiteDorverServices services;
    services.layout = layout;
    services.makeRedirectQueue = [](const QString &label) { return std::make_unique<ManualSerialQueue>(label); };
    const auto dorver = WebsiteDorver::create(services);
    const QString helper = root + QStringLiteral("/dorv-helper");
    const QString hosts = root + QStringLiteral("/inputs/hosts.in");
    const QString anchor = root + QStringLiteral("/inputs/anchor.in");
    const bool largeHosts = state.range(0) == 0;
    if (!writeHelperBenchFile(helper, dorver->helperScriptText().toUtf8()) ||
        !writeHelperBenchFile(layout.nft, "#!/bin/sh\nexit 0\n") ||
        !writeHelperBenchFile(hosts, hostsInput(largeHosts ? 100000 : 10)) ||
        !writeHelperBenchFile(anchor, anchorInput(largeHosts ? 10 : 100000))) {
        state.SkipWithError("cannot write the inputs");
        return;
    }
    QFile::setPermissions(layout.nft, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString taskset = QStandardPaths::findExecutable(QStringLiteral("taskset"));
    QString program = QStringLiteral("/bin/bash");
    QStringList arguments{helper, QStringLiteral("apply"), hosts, anchor};
    if (!taskset.isEmpty()) {
        arguments.prepend(program);
        arguments.prepend(QStringLiteral("0"));
        arguments.prepend(QStringLiteral("-c"));
        program = taskset;
    }
    for (auto _ : state) {
        if (!writeHelperBenchFile(layout.hostsFile, "127.0.0.1\tlocalhost\n")) {
            state.SkipWithError("cannot write the hosts file");
            return;
        }
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(program, arguments);
        if (!run.waitForFinished(600000) || run.exitCode() != 0) {
            state.SkipWithError(("the helper failed: " + run.readAll()).constData());
            return;
        }
    }
    state.SetLabel(largeHosts ? "100,000 host names" : "300,000 anchor rules");
}

} // namespace

BENCHMARK(BM_LinuxHelperAppliesALargeBlockList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
