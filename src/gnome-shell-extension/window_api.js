/* The window API that Quorvel's desktop side uses on GNOME: mutter offers no window calls over
 * D-Bus and the shell refuses Eval, so this extension exports what the app needs on the session
 * bus, and no more. The flavour headers (legacy.js, module.js) bring Gio, GLib, Meta, Shell and
 * Main into scope. */

const BUS_NAME = 'org.quorvel.Windows';
const OBJECT_PATH = '/org/quorvel/Windows';
const INTERFACE = `<node><interface name="org.quorvel.Windows">
  <method name="ListWindows"><arg type="aa{sv}" direction="out" name="windows"/></method>
  <method name="MoveFrame">
    <arg type="u" direction="in" name="id"/><arg type="i" direction="in" name="x"/>
    <arg type="i" direction="in" name="y"/><arg type="b" direction="out" name="done"/></method>
  <method name="ResizeFrame">
    <arg type="u" direction="in" name="id"/><arg type="i" direction="in" name="width"/>
    <arg type="i" direction="in" name="height"/><arg type="b" direction="out" name="done"/></method>
  <method name="Activate"><arg type="u" direction="in" name="id"/><arg type="b" direction="out" name="done"/></method>
  <method name="Unminimize"><arg type="u" direction="in" name="id"/><arg type="b" direction="out" name="done"/></method>
  <method name="FocusedApplication">
    <arg type="s" direction="out" name="app_id"/><arg type="s" direction="out" name="wm_class"/></method>
  <signal name="WindowCreated">
    <arg type="u" name="id"/><arg type="i" name="pid"/><arg type="s" name="app_id"/>
    <arg type="s" name="startup_id"/></signal>
</interface></node>`;

/* How long a move waits for the client to answer a resize, and how long a later answer still
 * has the move made again. */
const RESIZE_ANSWER_MS = 300;
const LATE_ANSWER_MS = 3000;

const PLACEABLE_TYPES = [Meta.WindowType.NORMAL, Meta.WindowType.DIALOG, Meta.WindowType.MODAL_DIALOG];

/* mutter's window ids count up from a random 32-bit base, so their low 32 bits tell live windows
 * apart. */
function idOf(window) {
    return window.get_id() % 4294967296;
}

function isPlaceable(window) {
    return !window.is_override_redirect() && PLACEABLE_TYPES.includes(window.get_window_type());
}

/* The desktop file the shell matched the window to; "window:N" stands for none. */
function shellAppId(window) {
    const app = Shell.WindowTracker.get_default().get_window_app(window);
    const id = app ? app.get_id() : '';
    return id && !id.startsWith('window:') ? id : '';
}

function describe(window) {
    const frame = window.get_frame_rect();
    const text = value => new GLib.Variant('s', value ?? '');
    const number = value => new GLib.Variant('i', value);
    return {
        'id': new GLib.Variant('u', idOf(window)),
        'pid': number(window.get_pid()),
        'app-id': text(shellAppId(window)),
        'gtk-app-id': text(window.get_gtk_application_id()),
        'startup-id': text(window.get_startup_id()),
        'wm-class': text(window.get_wm_class()),
        'wm-instance': text(window.get_wm_class_instance()),
        'monitor': number(window.get_monitor()),
        'x': number(frame.x),
        'y': number(frame.y),
        'width': number(frame.width),
        'height': number(frame.height),
        'minimized': new GLib.Variant('b', window.minimized),
        'focused': new GLib.Variant('b', global.display.focus_window === window),
    };
}

/* Whether the window is maximized, in either direction (half of it pins the window all the
 * same), and how to undo that. Meta 51 replaced get_maximized() and unmaximize(flags) with
 * get_maximize_flags() and unmaximize(): whichever this shell's Meta has. */
function maximization(window) {
    if (typeof window.get_maximize_flags === 'function')
        return {maximized: window.get_maximize_flags() !== 0, undo: () => window.unmaximize()};
    return {maximized: window.get_maximized() !== 0, undo: () => window.unmaximize(Meta.MaximizeFlags.BOTH)};
}

/* Window managers ignore moves of maximized windows. */
function leaveMaximized(window) {
    const state = maximization(window);
    if (state.maximized)
        state.undo();
}

class WindowApi {
    /* shown: the ids of the windows that mutter has placed and shown; until then it would put a
     * window where it likes, whatever we asked. */
    constructor(shown) {
        this._shown = shown;
        /* Per window, the resize (or unmaximize) that the client has not answered yet, and the
         * move to make once it has. */
        this._pending = new Map();
    }

    /* A Wayland client takes a new size only when it answers the configure, and mutter then puts
     * the window back where the resize found it: a move waits for that answer, a size-changed.
     * A client that rounds the size (a terminal to its cells) may have answered already, or send
     * no answer when it keeps its size, so the wait is bounded and retries of the same resize do
     * not extend it; an answer that comes later still (a loaded machine) puts the window back,
     * so it is moved once more then. */
    _expectSizeChange(window) {
        const id = idOf(window);
        if (this._pending.has(id))
            return;
        const pending = {window, move: null, waited: false, handler: 0, timers: []};
        pending.handler = window.connect('size-changed', () => {
            this._moveAsAsked(id);
            this._forget(id);
        });
        pending.timers.push(GLib.timeout_add(GLib.PRIORITY_DEFAULT, RESIZE_ANSWER_MS, () => {
            pending.timers.shift();
            pending.waited = true;
            this._moveAsAsked(id);
            return GLib.SOURCE_REMOVE;
        }));
        pending.timers.push(GLib.timeout_add(GLib.PRIORITY_DEFAULT, LATE_ANSWER_MS, () => {
            pending.timers = [];
            this._forget(id);
            return GLib.SOURCE_REMOVE;
        }));
        this._pending.set(id, pending);
    }

    _moveAsAsked(id) {
        const pending = this._pending.get(id);
        if (pending?.move && this._shown.has(id))
            pending.window.move_frame(true, pending.move.x, pending.move.y);
    }

    _forget(id) {
        const pending = this._pending.get(id);
        if (!pending)
            return;
        this._pending.delete(id);
        pending.timers.forEach(timer => GLib.source_remove(timer));
        /* A window that went meanwhile has no handler left to disconnect. */
        if (this._shown.has(id))
            pending.window.disconnect(pending.handler);
    }

    destroy() {
        for (const id of [...this._pending.keys()])
            this._forget(id);
    }

    _windows() {
        return global.display.list_all_windows().filter(w => isPlaceable(w) && this._shown.has(idOf(w)));
    }

    _find(id) {
        return this._windows().find(w => idOf(w) === id) ?? null;
    }

    ListWindows() {
        return this._windows().map(describe);
    }

    MoveFrame(id, x, y) {
        const window = this._find(id);
        if (!window)
            return false;
        const state = maximization(window);
        if (state.maximized) {
            this._expectSizeChange(window);
            state.undo();
        }
        const pending = this._pending.get(id);
        if (pending)
            pending.move = {x, y};
        if (!pending || pending.waited)
            window.move_frame(true, x, y);
        return true;
    }

    ResizeFrame(id, width, height) {
        const window = this._find(id);
        if (!window || width <= 0 || height <= 0)
            return false;
        if (maximization(window).maximized)
            this._expectSizeChange(window);
        leaveMaximized(window);
        const frame = window.get_frame_rect();
        if (frame.width !== width || frame.height !== height)
            this._expectSizeChange(window);
        window.move_resize_frame(true, frame.x, frame.y, width, height);
        return true;
    }

    Activate(id) {
        const window = this._find(id);
        if (!window)
            return false;
        Main.activateWindow(window);
        return true;
    }

    Unminimize(id) {
        const window = this._find(id);
        if (!window)
            return false;
        window.unminimize();
        return true;
    }

    /* Which application a paste goes to, so that the app can press the keys it pastes with:
     * the focused window's desktop file and WM class, empty when nothing has the focus. */
    FocusedApplication() {
        const window = global.display.focus_window;
        if (!window)
            return ['', ''];
        return [shellAppId(window) || (window.get_gtk_application_id() ?? ''), window.get_wm_class() ?? ''];
    }
}

/* Exports the API while the extension is enabled. */
class WindowApiExport {
    enable() {
        this._shown = new Set(global.display.list_all_windows().map(idOf));
        this._api = new WindowApi(this._shown);
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, this._api);
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
        this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, BUS_NAME, Gio.BusNameOwnerFlags.NONE,
            null, null);
        this._windowCreated = global.display.connect('window-created', (display, window) =>
            this._followWindow(window));
    }

    disable() {
        global.display.disconnect(this._windowCreated);
        Gio.bus_unown_name(this._name);
        this._exported.unexport();
        this._exported = null;
        this._api.destroy();
        this._api = null;
    }

    /* A new window counts once mutter has shown it; the shell matches it to its app a moment
     * later, and then it is reported. (Its first frame is no moment to wait for: a headless shell
     * that nobody records paints nothing.) */
    _followWindow(window) {
        const id = idOf(window);
        const shown = window.connect('shown', () => {
            window.disconnect(shown);
            if (!this._exported)
                return;
            this._shown.add(id);
            GLib.idle_add(GLib.PRIORITY_DEFAULT_IDLE, () => {
                if (this._exported && window.get_compositor_private() && isPlaceable(window)) {
                    this._exported.emit_signal('WindowCreated', new GLib.Variant('(uiss)',
                        [id, window.get_pid(), shellAppId(window), window.get_startup_id() ?? '']));
                }
                return GLib.SOURCE_REMOVE;
            });
        });
        const unmanaged = window.connect('unmanaged', () => {
            window.disconnect(unmanaged);
            this._shown.delete(id);
        });
    }
}
