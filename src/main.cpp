#include "Unit1.h"
#include "app/Application.h"
#include "column/DecodeWorkers.h"
#include "helpers/DecoderHelpers.h"
#include "scan/FolderReading.h"

#include <memory>

int main(int argc, char *argv[])
{
    Application application(argc, argv);
    // Started ahead, while the window is built: the first picture doesn't wait for them.
    DecoderHelpers::start(DecodeWorkers::defaultWorkerCount());
    // Never destroyed: once it has gone the process ends without freeing
    // what it held, see leaveWithoutWaitingFor().
    std::unique_ptr<TForm1> window;
    runGuarded([&application, &window] {
        application.installFrenchTranslations();
        window = std::make_unique<TForm1>(nullptr);
        Form1 = window.get();
        window->show();
        application.exec();
        Form1 = nullptr;
    });
    leaveWithoutWaitingFor(*DecodeWorkers::pool(), {folderListingPool(), folderReadingPool()});
}
