#include "Platform/Desktop/GraphicsDriverPreload.h"

#include <QDir>
#include <QFile>
#include <QOpenGLContext>
#include <QStringList>
#include <climits>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <utility>

namespace {

// Mesa's software driver: in Debian's packages it is one file with every hardware driver (hard links).
const char softwareDriver[] = "swrast_dri.so";

bool drawsWithOpenGLOnX11()
{
    if (qgetenv("QT_QPA_PLATFORM") != "xcb")
        return false;
    // Another vendor's GLX library chosen by hand draws without Mesa.
    const QByteArray vendor = qgetenv("__GLX_VENDOR_LIBRARY_NAME");
    if (!vendor.isEmpty() && vendor != "mesa")
        return false;
    // Qt Quick's software renderer and other graphics interfaces need no GL driver.
    const QByteArray quick = qgetenv("QT_QUICK_BACKEND");
    const QByteArray rhi = qgetenv("QSG_RHI_BACKEND");
    return (quick.isEmpty() || quick == "rhi" || quick == "opengl") && (rhi.isEmpty() || rhi == "opengl" || rhi == "gl");
}

bool hasRenderNodes()
{
    return !QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
}

} // namespace

QString GraphicsDriverPreload::driverToLoad(const QStringList &folders, bool renderNodes)
{
    for (const QString &folder : folders) {
        if (folder.isEmpty())
            continue;
        const QString path = folder + QLatin1Char('/') + QLatin1String(softwareDriver);
        struct stat status {};
        if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
            continue;
        // A software driver of its own is used only without a GPU.
        if (renderNodes && status.st_nlink < 2)
            return {};
        return path;
    }
    return {};
}

void GraphicsDriverPreload::start()
{
    if (m_thread.joinable() || !drawsWithOpenGLOnX11())
        return;
    // Qt asks a GL context of its own whether GL works on other threads, on the GUI thread,
    // before the first window. With Mesa's GLX it answers yes for every Mesa since 17 (it only
    // refuses a "Chromium" renderer, which is not Mesa): the answer is given without the context.
    if (!qEnvironmentVariableIsSet(noSanityCheck)) {
        qputenv(noSanityCheck, "1");
        m_setNoSanityCheck = true;
    }
    m_thread = std::thread([] {
        // Left open: the GL context uses them for the life of the program.
        void *glx = ::dlopen("libGLX_mesa.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (!glx)
            return;
        // Mesa looks where LIBGL_DRIVERS_PATH says, else in the dri folder beside its libraries.
        QStringList folders = qEnvironmentVariable("LIBGL_DRIVERS_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
        char origin[PATH_MAX] = {};
        if (folders.isEmpty() && ::dlinfo(glx, RTLD_DI_ORIGIN, origin) == 0)
            folders.append(QFile::decodeName(origin) + QStringLiteral("/dri"));
        const QString driver = driverToLoad(folders, hasRenderNodes());
        if (!driver.isEmpty())
            ::dlopen(QFile::encodeName(driver).constData(), RTLD_NOW | RTLD_GLOBAL);
    });
}

void GraphicsDriverPreload::probeOnGuiThread()
{
    if (!m_thread.joinable())
        return;
    QOpenGLContext::supportsThreadedOpenGL();
    // Read once by Qt: the programs this one starts do not inherit it.
    if (std::exchange(m_setNoSanityCheck, false))
        qunsetenv(noSanityCheck);
}

GraphicsDriverPreload::~GraphicsDriverPreload()
{
    if (m_thread.joinable())
        m_thread.join();
}
