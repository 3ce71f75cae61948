// The tessival program: the back end's start-up with the GTK window.
#include "tessival/app/startup.hpp"
#include "tessival/shell/gtk_shell.hpp"

int main(int argc, char** argv) {
    // The shell comes first: it sets up the environment that keeps GL out of
    // this process while the process has a single thread.
    tessival::shell::GtkShell shell;
    return tessival::app::run(argc, argv, shell);
}
