#include "toolbox/check_program_launcher.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <utility>

namespace toolbox {

CheckProgramLauncher::CheckProgramLauncher(QString programFolder, Starter starter)
    : programFolder(std::move(programFolder)), starter(std::move(starter)) {
    if (this->programFolder.isEmpty()) this->programFolder = QCoreApplication::applicationDirPath();
    if (!this->starter) {
        this->starter = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    }
}

QString CheckProgramLauncher::ProgramPath() const {
    return programFolder + "/" + QLatin1String(kProgramName);
}

bool CheckProgramLauncher::Start() const {
    const QString program = ProgramPath();
    // Looked up by its full path only: never a program of that name found elsewhere on PATH.
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable()) return false;
    return starter(program, QStringList());
}

}  // namespace toolbox
