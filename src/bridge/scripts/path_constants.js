// Page constants of the path group, so page code can split and join paths without a round trip.
window.__velmoraBridge.plugins.path = {
    sep: __VELMORA_PATH_SEP__,
    delimiter: __VELMORA_PATH_DELIMITER__,
};
