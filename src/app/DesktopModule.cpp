/*
 * Locates the program's library relative to the executable, loads it and forwards calls to its two
 * entry points. load() runs find() first and keeps the path and both function pointers, so calls
 * after a success return at once. runCommandLine() and startTray() use those pointers unchecked,
 * so load() must have returned true before either is called.
 */
#include "app/DesktopModule.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace dixo {

namespace {

// The executable's own folder, never the working directory or a search path.
std::string executableDir()
{
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0)
        return {};
    // readlink writes no terminating zero, so the returned length bounds the string: /usr/bin/dixo
    // has its last slash at 8, giving /usr/bin.
    const std::string path(buffer.data(), size_t(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

bool isRegularFile(const std::string &path)
{
    struct stat info{};
    // stat follows symbolic links, so a link to a regular file counts; a folder of that name does
    // not.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

bool DesktopModule::find()
{
    if (!m_path.empty())
        return true;
    // In the build folder it lies next to the executable; installed, in its own folder.
    if (const std::string dir = executableDir(); !dir.empty()) {
        for (const std::string &candidate :
             {dir + "/" DIXO_MODULE_FILE, dir + "/" DIXO_MODULE_INSTALL_DIR "/" DIXO_MODULE_FILE}) {
            if (isRegularFile(candidate)) {
                m_path = candidate;
                return true;
            }
        }
    }
    m_error = "Dixo no puede arrancar: falta su biblioteca " DIXO_MODULE_FILE " junto al programa o en " DIXO_MODULE_INSTALL_DIR
              ". Vuelve a instalar Dixo.";
    return false;
}

bool DesktopModule::load()
{
    if (m_commandLine && m_startTray)
        return true;
    if (!find())
        return false;
    // Never closed: the program's objects live in it until the process ends.
    void *handle = ::dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) {
        m_commandLine = reinterpret_cast<int (*)(int, char **)>(::dlsym(handle, "dixo_desktop_command_line"));
        m_startTray = reinterpret_cast<QObject *(*)(TrayStart *)>(::dlsym(handle, "dixo_desktop_start_tray"));
        // A library lacking either entry point counts as a failed load.
        if (m_commandLine && m_startTray)
            return true;
    }
    const char *why = ::dlerror();
    m_error = "Dixo no puede arrancar: no se pudo cargar " + m_path + (why ? std::string(" (") + why + ")" : std::string())
              + ". Vuelve a instalar Dixo.";
    return false;
}

int DesktopModule::runCommandLine(int argc, char **argv) const
{
    return m_commandLine(argc, argv);
}

std::unique_ptr<QObject> DesktopModule::startTray(TrayStart &start) const
{
    // The entry point releases ownership of the object, so it is taken back here; a null result
    // stays null.
    return std::unique_ptr<QObject>(m_startTray(&start));
}

} // namespace dixo
