#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

// A library loaded at run time whose thread-local block glibc placed at 16 bytes into a page:
// the program still ends with the leak check's verdict, never with the leak checker's own crash.
TEST(SanitizerDefaults, DynamicTlsBlockAtTheStartOfAPageLeavesTheLeakCheckWhole)
{
#ifndef DORV_DYNAMIC_TLS_CHILD
    GTEST_SKIP() << "only the sanitized build has the leak check";
#else
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       QStringLiteral("detect_leaks=1:quarantine_size_mb=0:thread_local_quarantine_size_kb=0"));
    environment.remove(QStringLiteral("LSAN_OPTIONS"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral(DORV_DYNAMIC_TLS_CHILD), {QStringLiteral(DORV_DYNAMIC_TLS_MODULE)});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_TRUE(output.contains(QStringLiteral("dynamic TLS block at 16 bytes into a page"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("LeakSanitizer has encountered a fatal error")))
        << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
#endif
}
