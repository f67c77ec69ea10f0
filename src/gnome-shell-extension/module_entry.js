
export default class QuorvelWindowsExtension extends Extension {
    enable() {
        this._api = new WindowApiExport();
        this._api.enable();
    }

    disable() {
        this._api.disable();
        this._api = null;
    }
}
