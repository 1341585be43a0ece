#include "AppIcon.h"

#include <QGuiApplication>
#include <QIcon>

void SetApplicationIcon()
{
    // The pictures are in a static library: only a reference keeps them in the program.
    Q_INIT_RESOURCE(AppIcon);
    // The same pictures the package installs under share/icons/hicolor, one per size,
    // so that no size is scaled from another (AppIcon.qrc).
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/vexal-capture.png").arg(size), QSize(size, size));
    QGuiApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QLatin1String(DesktopEntryName));
}
