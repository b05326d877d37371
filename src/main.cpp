#include "Unit1.h"
#include "app/Application.h"
#include "app/ErrorBox.h"
#include "app/OpenedPath.h"
#include "column/DecodeWorkers.h"
#include "helpers/DecoderHelpers.h"
#include "platform/NativeFile.h"
#include "scan/FolderReading.h"

#include <QTimer>

#include <memory>

int main(int argc, char *argv[])
{
    Application application(argc, argv);
    // Started ahead, while the window is built: the first picture doesn't wait for them.
    DecoderHelpers::start(DecodeWorkers::defaultWorkerCount());
    // Never destroyed: once it has gone the process ends without freeing
    // what it held, see leaveWithoutWaitingFor().
    std::unique_ptr<TForm1> window;
    // What QApplication left of the arguments: a folder or picture to open.
    const std::optional<QString> opened
        = OpenedPath::fromArguments(NativeFile::programArguments(argc, argv));
    runGuarded([&application, &window, &opened] {
        application.installFrenchTranslations();
        window = std::make_unique<TForm1>(nullptr);
        Form1 = window.get();
        window->show();
        if (opened) {
            TForm1 *shown = window.get();
            QTimer::singleShot(0, shown, [shown, path = *opened] {
                guarded([&] { shown->OuvrirChemin(path); });
            });
        }
        application.exec();
        Form1 = nullptr;
    });
    leaveWithoutWaitingFor(*DecodeWorkers::pool(), {folderListingPool(), folderReadingPool()});
}
