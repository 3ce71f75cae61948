// The tessival program: the back end's start-up with the GTK window.
#include "tessival/app/startup.hpp"
#include "tessival/shell/gtk_shell.hpp"

int main(int argc, char** argv) {
    tessival::shell::GtkShell shell;
    return tessival::app::run(argc, argv, shell);
}
