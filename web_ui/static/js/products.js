// The products page: a ticked product enables its release, installation type and preview controls;
// Continue is enabled while some product is ticked, and "selected_products" holds the words of the
// ticked products. The installation types of a product's releases come in the data-types attribute of
// its type select: release id -> [[name, description], ...].
'use strict';

(function () {
    function control(prefix, id) {
        return document.getElementById(prefix + id);
    }

    function enable(element, enabled) {
        if (element)
            element.disabled = !enabled;
    }

    function choices() {
        return Array.prototype.slice.call(document.querySelectorAll('input.product-choice'));
    }

    function recheckSubmit() {
        var words = choices().filter(function (box) { return box.checked; })
            .map(function (box) { return box.getAttribute('data-word'); });
        document.getElementById('selected_products').value = words.join(' ');
        document.getElementById('continue').disabled = words.length === 0;
    }

    function productSelected(id) {
        var checked = control('checker_', id).checked;
        control('row_', id).className = checked ? 'selected' : '';
        enable(control('rels_', id), checked);
        enable(control('itypes_', id), checked);
        enable(control('preview_', id), checked);
        recheckSubmit();
    }

    function typesOfRelease(id) {
        var select = control('itypes_', id);
        var types = JSON.parse(select.getAttribute('data-types'));
        var release = control('rels_', id).value;
        return Object.prototype.hasOwnProperty.call(types, release) ? types[release] : [];
    }

    function showTypeDescription(id) {
        var chosen = control('itypes_', id).value;
        typesOfRelease(id).forEach(function (type) {
            if (type[0] === chosen)
                document.getElementById(id + '_itypes_desc').textContent = type[1];
        });
    }

    function fillInstallationTypes(id) {
        var select = control('itypes_', id);
        select.options.length = 0;
        typesOfRelease(id).forEach(function (type) {
            var option = new Option(type[0], type[0]);
            // A name of the source, shown in its own direction.
            option.dir = 'auto';
            select.options[select.options.length] = option;
        });
        showTypeDescription(id);
    }

    document.addEventListener('DOMContentLoaded', function () {
        choices().forEach(function (box) {
            var id = box.value;
            box.addEventListener('click', function () { productSelected(id); });
            var types = control('itypes_', id);
            if (types) {
                types.addEventListener('change', function () { showTypeDescription(id); });
                control('rels_', id).addEventListener('change', function () { fillInstallationTypes(id); });
                fillInstallationTypes(id);
            }
            productSelected(id);
        });
        recheckSubmit();
    });
})();
