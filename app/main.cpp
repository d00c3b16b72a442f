// The window program: one window, no command line, no settings.
#include "app/quorvel_application.h"
#include "app/tform1.h"

int main(int argc, char** argv) {
  quorvel::QuorvelApplication application(argc, argv);
  quorvel::RunGuarded([&application] {
    quorvel::TForm1 form;
    form.show();
    application.exec();
  });
  return 0;
}
