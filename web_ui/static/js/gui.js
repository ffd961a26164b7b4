// Shows the element with the id slave while the checkbox ctl is checked.
function doOnOff(ctl, slave) {
    document.getElementById(slave).style.display = ctl.checked ? "block" : "none";
}

// Shows the element with the id slave while the checkbox ctl is not checked.
function doRevOnOff(ctl, slave) {
    document.getElementById(slave).style.display = ctl.checked ? "none" : "block";
}

// Shows the rows the source type of the preferences page uses: the official server needs the storage
// directory and the proxy, a mirror also its address, local media only their path.
function showSourceRows(select) {
    var rows = { mirror_row: ["mirror"], local_row: ["local"], target_row: ["official", "mirror"],
                 proxy_block: ["official", "mirror"] };
    for (var id in rows)
        document.getElementById(id).style.display = rows[id].indexOf(select.value) >= 0 ? "" : "none";
}
