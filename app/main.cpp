#include "ui/appearance.h"
#include "ui/form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ui::PrepareApplication(app);
    ui::Form1 window;
    window.show();
    return app.exec();
}
