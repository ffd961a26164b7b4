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

// A check box with data-shows="<id>" shows that element while ticked; the source type select of the
// preferences page shows the rows of its type.
document.addEventListener('DOMContentLoaded', function () {
    var boxes = document.querySelectorAll('input[data-shows]');
    Array.prototype.forEach.call(boxes, function (box) {
        var update = function () { doOnOff(box, box.getAttribute('data-shows')); };
        box.addEventListener('click', update);
        update();
    });
    var source = document.getElementById('srctype');
    if (source) {
        source.addEventListener('change', function () { showSourceRows(source); });
        showSourceRows(source);
    }
});
