#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace kestrom::test {

/** @brief Folder of the test sources' fixtures (tests/fixtures). */
QString FixturesDir();

/** @brief The build's program folder, where the programs and fixture programs are. */
QString BinDir();

/** @brief Path of a program in the build's program folder. */
QString BinPath(const QString& name);

/** @brief A file's bytes; empty when it cannot be read. */
QByteArray ReadAll(const QString& path);

/** @brief Writes the bytes as the whole file; a failure of the running test when it cannot. */
void WriteAll(const QString& path, const QByteArray& bytes);

/** @brief What the process's terminal (its output and error streams) receives while work runs. */
QByteArray TerminalOutput(const std::function<void()>& work);

}  // namespace kestrom::test
