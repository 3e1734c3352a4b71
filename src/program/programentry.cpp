#include <launch.h>
#include <mendoraapp.h>

extern "C" Q_DECL_EXPORT int wuggitRunProgram(int &argc, char **argv, Launch &launch)
{
    MendoraApp app(argc, argv, std::move(launch));
    return app.exec();
}

// The launcher looks the entry up by name; a changed signature must fail to build.
static_assert(std::is_same_v<decltype(&wuggitRunProgram), ProgramModule::RunFunction>);
