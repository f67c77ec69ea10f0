/* An ordinary (not fullscreen) GTK window for the window-placement tests. Its application id
 * is the first argument (default "quorvel-test-window"). It prints "ready <pid>" once shown;
 * stdin commands, one per line: "minimize", "maximize", "cells" (from then on it takes sizes only
 * in steps of 7x13, as a terminal rounds a size to its character cells). It ends when it is
 * stopped. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static GtkWidget *window;

static gboolean on_stdin(GIOChannel *channel, GIOCondition condition, gpointer unused)
{
    (void)condition, (void)unused;
    gchar *line = NULL;
    /* Launched as an application, it has no input: it stays until it is stopped. */
    if (g_io_channel_read_line(channel, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL)
        return G_SOURCE_REMOVE;
    if (strcmp(line, "minimize\n") == 0)
        gtk_window_iconify(GTK_WINDOW(window));
    else if (strcmp(line, "maximize\n") == 0)
        gtk_window_maximize(GTK_WINDOW(window));
    else if (strcmp(line, "cells\n") == 0) {
        GdkGeometry cells = {.base_width = 0, .base_height = 0, .width_inc = 7, .height_inc = 13};
        gtk_window_set_geometry_hints(GTK_WINDOW(window), NULL, &cells, GDK_HINT_BASE_SIZE | GDK_HINT_RESIZE_INC);
        printf("cells\n");
        fflush(stdout);
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
}

static gboolean on_shown(GtkWidget *widget, GdkEvent *event, gpointer unused)
{
    (void)widget, (void)event, (void)unused;
    printf("ready %d\n", (int)getpid());
    fflush(stdout);
    return FALSE;
}

int main(int argc, char **argv)
{
    g_set_prgname(argc > 1 ? argv[1] : "quorvel-test-window");
    gtk_init(&argc, &argv);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Quorvel test window");
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
    g_signal_connect(window, "map-event", G_CALLBACK(on_shown), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GIOChannel *input = g_io_channel_unix_new(0);
    g_io_add_watch(input, G_IO_IN | G_IO_HUP, on_stdin, NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
