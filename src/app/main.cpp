#include "buildconfig.h"
#include "form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kestrane-retriever"));
    QApplication::setApplicationVersion(QString::fromLatin1(ProgramVersion));
    QGuiApplication::setDesktopFileName(QStringLiteral("kestrane-retriever"));

    Form1 form;
    if (!form.Load())
        return 0;
    form.show();
    return app.exec();
}
