#pragma once

#include "platform/Platform.h"

// The system as the window sees it during a bench run: the folder chosen is
// the one asked for, and no outside program starts.
class BenchPlatform : public Platform
{
public:
    explicit BenchPlatform(QString folder) : m_folder(std::move(folder)) {}

    std::optional<QString> chooseFolder(QWidget *, const QString &) override { return m_folder; }
    void setFolder(QString folder) { m_folder = std::move(folder); }
    bool startPaintProgram(const QString &) override { return false; }
    bool startBrowser(const QString &, QString *, QObject *,
                      const std::function<void(const QString &)> &) override
    {
        return false;
    }
    void showMessage(QWidget *, const QString &) override {}
    QString currentFolder() override { return QString(); }
    int screenHeight() override { return 1080; }

private:
    QString m_folder;
};
