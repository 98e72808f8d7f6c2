// The reference for the island's memory: a bare GTK 3 program that shows one
// label in an ordinary window, on the same display, and nothing else. It
// writes one byte to standard output once the label has been drawn.

#include <gtk/gtk.h>

#include <unistd.h>

namespace {

gboolean drawn(GtkWidget*, cairo_t*, gpointer)
{
    static bool told = false;
    if (!told) {
        told = true;
        // Told after the frame is done, so its buffers count too.
        g_idle_add(
            [](gpointer) -> gboolean {
                (void)!::write(1, "x", 1);
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }
    return FALSE;
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* label = gtk_label_new("Building Quenlark 3/7");
    gtk_container_add(GTK_CONTAINER(window), label);
    g_signal_connect(label, "draw", G_CALLBACK(drawn), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
