/*
 * Loads FFmpeg's three libraries at run time with dlopen, checks that each one is at least the
 * version the headers describe, and fills the FFmpeg table of function pointers with dlsym.
 * loadFFmpeg does this for any list it is given. ffmpeg() shares one loaded table through a weak
 * pointer. The libraries therefore stay open only while some caller holds the shared pointer, and
 * Loaded's destructor closes them when the last holder lets go.
 */
#include "ffmpeg.h"

#include <QByteArray>
#include <QtGlobal>

#include <dlfcn.h>

namespace {

// The major versions the headers describe: another one may differ in its
// structures.
#define WUGG_SONAME(library, major) "lib" library ".so." AV_STRINGIFY(major)

// The handles are kept in the order of the libraries passed in. loadFFmpeg reads index 0 as
// avformat, 1 as avcodec and 2 as avutil.
struct Loaded : FFmpeg
{
    std::array<void *, 3> handles{};

    // This also runs when loadFFmpeg gives up partway, so the handles opened before a failure are
    // closed; null ones are skipped.
    ~Loaded()
    {
        // The libraries that need one another go last.
        for (void *handle : handles)
            if (handle)
                dlclose(handle);
    }
};

} // namespace

FFmpegLibraries ffmpegLibraries()
{
    // Each file name carries only the major version. `built` holds the full packed version that
    // the runtime one must reach.
    return {{{"avformat", WUGG_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR), LIBAVFORMAT_VERSION_INT},
             {"avcodec", WUGG_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR), LIBAVCODEC_VERSION_INT},
             {"avutil", WUGG_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), LIBAVUTIL_VERSION_INT}}};
}

std::shared_ptr<const FFmpeg> loadFFmpeg(const FFmpegLibraries &libraries)
{
    auto loaded = std::make_shared<Loaded>();
    bool usable = true;
    // A failure does not stop the loop, so every library is tried and each of its problems is
    // warned about before `usable` decides.
    for (size_t i = 0; i < libraries.size(); ++i) {
        const FFmpegLibrary &library = libraries[i];
        // Read at once: the next call of the dl* family clears it.
        loaded->handles[i] = dlopen(library.file, RTLD_NOW | RTLD_LOCAL);
        if (!loaded->handles[i]) {
            qWarning("Videos cannot play: %s", dlerror());
            usable = false;
            continue;
        }
        const QByteArray versionName = QByteArray(library.name) + "_version";
        const auto version = reinterpret_cast<unsigned (*)()>(dlsym(loaded->handles[i], versionName.constData()));
        // version() returns the packed major.minor.micro, so one unsigned comparison orders two
        // releases.
        const unsigned runtime = version ? version() : 0;
        if (!version) {
            qWarning("Videos cannot play: %s has no %s", library.file, versionName.constData());
            usable = false;
        } else if (runtime < library.built) {
            qWarning("Videos cannot play: %s is %u.%u.%u, older than the %u.%u.%u this program was built for",
                     library.file, AV_VERSION_MAJOR(runtime), AV_VERSION_MINOR(runtime), AV_VERSION_MICRO(runtime),
                     AV_VERSION_MAJOR(library.built), AV_VERSION_MINOR(library.built),
                     AV_VERSION_MICRO(library.built));
            usable = false;
        }
    }
    // Dropping `loaded` here closes every handle that did open.
    if (!usable)
        return nullptr;
    void *const format = loaded->handles[0];
    void *const codec = loaded->handles[1];
    void *const util = loaded->handles[2];
// This expands once per entry of WUGG_FFMPEG_FUNCTIONS and looks each name up only in its own
// library. The first missing one returns null at once.
#define WUGG_FFMPEG_RESOLVE(library, name)                                                                     \
    loaded->name = reinterpret_cast<decltype(loaded->name)>(dlsym(library, #name));                           \
    if (!loaded->name) {                                                                                       \
        qWarning("Videos cannot play: FFmpeg has no %s", #name);                                               \
        return nullptr;                                                                                        \
    }
    WUGG_FFMPEG_FUNCTIONS(WUGG_FFMPEG_RESOLVE)
#undef WUGG_FFMPEG_RESOLVE
    return loaded;
}

std::shared_ptr<const FFmpeg> ffmpeg()
{
    // The weak pointer keeps nothing open. Once every holder has let go, lock() fails and the next
    // call loads afresh.
    static std::weak_ptr<const FFmpeg> held;
    if (std::shared_ptr<const FFmpeg> functions = held.lock())
        return functions;
    std::shared_ptr<const FFmpeg> loaded = loadFFmpeg(ffmpegLibraries());
    // A failed load stores null too, so the next call tries again.
    held = loaded;
    return loaded;
}
