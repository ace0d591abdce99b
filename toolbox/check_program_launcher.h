// Starts the drive check program Tarvolin_check, the sibling of the running executable: detached,
// without arguments, nothing waits for it and nothing is reported when it cannot be started.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace toolbox {

class CheckProgramLauncher {
  public:
    // Starts `program` with `arguments` detached; true when it was started.
    using Starter = std::function<bool(const QString& program, const QStringList& arguments)>;

    static constexpr const char* kProgramName = "Tarvolin_check";

    // `programFolder`: the folder of the running executable, unless a test gives another.
    explicit CheckProgramLauncher(QString programFolder = QString(), Starter starter = nullptr);

    // <program folder>/Tarvolin_check.
    QString ProgramPath() const;
    // True when the program was started; false, quietly, when it is missing or cannot start.
    bool Start() const;

  private:
    QString programFolder;
    Starter starter;
};

}  // namespace toolbox
