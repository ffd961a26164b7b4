// The settings page. A check box with nested settings names their controls in data-disables (a JSON
// array of element ids): they are enabled only while it is ticked. A select whose choices have nested
// settings names those choices in data-nested-choices: the settings of choice C stand in the element
// "<select id>_C", shown only while C is chosen.
'use strict';

document.addEventListener('DOMContentLoaded', function () {
    function each(selector, action) {
        var found = document.querySelectorAll(selector);
        for (var i = 0; i < found.length; ++i)
            action(found[i]);
    }

    each('input[data-disables]', function (box) {
        var controls = JSON.parse(box.getAttribute('data-disables'));
        var update = function () {
            controls.forEach(function (id) {
                var control = document.getElementById(id);
                if (control)
                    control.disabled = !box.checked;
            });
        };
        box.addEventListener('click', update);
        update();
    });

    each('select[data-nested-choices]', function (select) {
        var choices = JSON.parse(select.getAttribute('data-nested-choices'));
        var update = function () {
            choices.forEach(function (choice) {
                var nested = document.getElementById(select.id + '_' + choice);
                if (nested)
                    nested.hidden = choice !== select.value;
            });
        };
        select.addEventListener('change', update);
        update();
    });
});
