/* A GTK text field for tests, fullscreen, that logs what it receives on stdout:
 *   "ready" once it has the keyboard focus, "text <the whole field>" after every change,
 *   "clipboard <text>" (or "clipboard-empty") answering "read-clipboard", "copied" once the
 *   compositor has taken a copy as the selection.
 * stdin commands, one per line: "copy <text>" puts text on the clipboard (this program owns it
 * then), "read-clipboard", "clear" empties the field. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

static GtkWidget *entry;
static gboolean announced;
static gboolean copying;

static void say(const char *word, const char *text)
{
    printf("%s%s%s\n", word, text ? " " : "", text ? text : "");
    fflush(stdout);
}

static void on_changed(GtkEditable *editable, gpointer unused)
{
    (void)unused;
    say("text", gtk_entry_get_text(GTK_ENTRY(editable)));
}

static gboolean on_focus_in(GtkWidget *widget, GdkEvent *event, gpointer unused)
{
    (void)widget, (void)event, (void)unused;
    if (!announced) {
        announced = TRUE;
        say("ready", NULL);
    }
    return FALSE;
}

static void on_clipboard_text(GtkClipboard *clipboard, const char *text, gpointer unused)
{
    (void)clipboard, (void)unused;
    if (text)
        say("clipboard", text);
    else
        say("clipboard-empty", NULL);
}

/* The compositor has made the copy the selection: only then is it the clipboard for others. */
static void on_owner_change(GtkClipboard *clipboard, GdkEvent *event, gpointer unused)
{
    (void)clipboard, (void)event, (void)unused;
    if (copying) {
        copying = FALSE;
        say("copied", NULL);
    }
}

static gboolean on_stdin(GIOChannel *channel, GIOCondition condition, gpointer unused)
{
    (void)condition, (void)unused;
    gchar *line = NULL;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &line, &length, NULL, NULL) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    g_strchomp(line);
    GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (g_str_has_prefix(line, "copy ")) {
        copying = TRUE;
        gtk_clipboard_set_text(clipboard, line + 5, -1);
    } else if (!strcmp(line, "read-clipboard")) {
        gtk_clipboard_request_text(clipboard, on_clipboard_text, NULL);
    } else if (!strcmp(line, "clear")) {
        gtk_entry_set_text(GTK_ENTRY(entry), "");
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv)
{
    gdk_set_allowed_backends("wayland");
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "quorvel test text field");
    entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), NULL);
    g_signal_connect(entry, "focus-in-event", G_CALLBACK(on_focus_in), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "owner-change", G_CALLBACK(on_owner_change), NULL);
    GIOChannel *input = g_io_channel_unix_new(0);
    g_io_add_watch(input, G_IO_IN | G_IO_HUP, on_stdin, NULL);
    gtk_window_fullscreen(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    gtk_main();
    return 0;
}
