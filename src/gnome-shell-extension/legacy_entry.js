
function init() {
    return new WindowApiExport();
}
