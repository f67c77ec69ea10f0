/* A GTK text field for tests, fullscreen, that logs what it receives on stdout:
 *   "ready" once it has the keyboard focus, "text <the whole field>" after every change,
 *   "clipboard <text>" (or "clipboard-empty") answering "read-clipboard", "copied" once the
 *   compositor has taken a copy as the selection.
 * stdin commands, one per line: "copy <text>" puts text on the clipboard (this program owns it
 * then), "copy-with-image <text>" puts the text and a 32x16 red picture there, as one clipboard
 * of both (GTK offers each as many types), "read-clipboard", "read-image" (answered
 * "image <width>x<height> <red>" or "image-none"), "clear" empties the field. */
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

static gchar *copiedText;
static GdkPixbuf *copiedImage;

static void serve_copy(GtkClipboard *clipboard, GtkSelectionData *data, guint info, gpointer unused)
{
    (void)clipboard, (void)unused;
    if (info == 1)
        gtk_selection_data_set_text(data, copiedText, -1);
    else
        gtk_selection_data_set_pixbuf(data, copiedImage);
}

static void forget_copy(GtkClipboard *clipboard, gpointer unused) { (void)clipboard, (void)unused; }

static void copy_with_image(GtkClipboard *clipboard, const char *text)
{
    g_free(copiedText);
    copiedText = g_strdup(text);
    if (!copiedImage) {
        copiedImage = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 32, 16);
        gdk_pixbuf_fill(copiedImage, 0xff000000);
    }
    GtkTargetList *list = gtk_target_list_new(NULL, 0);
    gtk_target_list_add_text_targets(list, 1);
    gtk_target_list_add_image_targets(list, 2, TRUE);
    gint count = 0;
    GtkTargetEntry *targets = gtk_target_table_new_from_list(list, &count);
    gtk_clipboard_set_with_data(clipboard, targets, (guint)count, serve_copy, forget_copy, NULL);
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
}

static void on_clipboard_image(GtkClipboard *clipboard, GdkPixbuf *image, gpointer unused)
{
    (void)clipboard, (void)unused;
    if (!image) {
        say("image-none", NULL);
        return;
    }
    char answer[64];
    snprintf(answer, sizeof answer, "%dx%d %d", gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image),
             gdk_pixbuf_get_pixels(image)[0]);
    say("image", answer);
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
    } else if (g_str_has_prefix(line, "copy-with-image ")) {
        copying = TRUE;
        copy_with_image(clipboard, line + 16);
    } else if (!strcmp(line, "read-image")) {
        gtk_clipboard_request_image(clipboard, on_clipboard_image, NULL);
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
