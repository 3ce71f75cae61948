// The floor of the window's start-up: the tessival program exactly as it
// starts (the shell first, then the back end's start-up with the same
// command line), its window loading an empty page instead of the viewer's.
// The benchmark launches it the way it launches the program and reads the
// same navigation timing.
#include "tessival/app/startup.hpp"
#include "tessival/shell/gtk_shell.hpp"

int main(int argc, char** argv) {
    tessival::shell::GtkShell shell(
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tessival</title></head>"
        "<body></body></html>");
    return tessival::app::run(argc, argv, shell);
}
