// What every page of the wizard does in the browser; the pages themselves carry no script. The markup
// asks for it with attributes:
//   data-confirm="question"  on a form or a submit button: the form is sent only when the question is
//                            answered with OK
//   data-busy                on a form: once it is sent, its submit buttons are disabled and its
//                            [data-busy-note] elements shown until the next page comes
//   data-history-back        on a button: back to the page before
//   data-autosubmit          on a select: choosing an option sends its form
//   data-icon="address"      on an image: shown once the page and its own files have loaded, given up
//                            when the page is left before it has come
'use strict';

(function () {
    function submitButtons(form) {
        return form.querySelectorAll('input[type="submit"], button[type="submit"], button:not([type])');
    }

    function showBusy(form, busy) {
        var buttons = submitButtons(form);
        for (var i = 0; i < buttons.length; ++i)
            buttons[i].disabled = busy;
        var notes = form.querySelectorAll('[data-busy-note]');
        for (var j = 0; j < notes.length; ++j)
            notes[j].hidden = !busy;
    }

    function confirmed(form, submitter) {
        var asking = submitter && submitter.hasAttribute('data-confirm') ? submitter : form;
        var question = asking.getAttribute('data-confirm');
        return question === null || window.confirm(question);
    }

    function watchForm(form) {
        form.addEventListener('submit', function (event) {
            if (!confirmed(form, event.submitter)) {
                event.preventDefault();
                return;
            }
            // After the browser has taken the form's fields and its target.
            if (form.hasAttribute('data-busy'))
                window.setTimeout(function () { showBusy(form, true); }, 0);
        });
    }

    function each(selector, action) {
        var found = document.querySelectorAll(selector);
        for (var i = 0; i < found.length; ++i)
            action(found[i]);
    }

    document.addEventListener('DOMContentLoaded', function () {
        each('form', watchForm);
        each('[data-history-back]', function (button) {
            button.addEventListener('click', function () { window.history.back(); });
        });
        each('select[data-autosubmit]', function (select) {
            select.addEventListener('change', function () { select.form.submit(); });
        });
    });

    // Product icons come from the installation source through the back end, which may take seconds for
    // each: asked for with the page, they would hold up its own files on the browser's few connections.
    window.addEventListener('load', function () {
        each('img[data-icon]', function (image) { image.src = image.getAttribute('data-icon'); });
    });

    // The browser lets the page's loads go on until the next page has come, and the back end answers one
    // request at a time: the icons still on their way are given up as the page is left, so that the next
    // page does not wait behind them.
    window.addEventListener('beforeunload', function () {
        each('img[data-icon]', function (image) {
            if (!image.complete)
                image.removeAttribute('src');
        });
    });

    // A page the browser shows again from its history is usable again.
    window.addEventListener('pageshow', function (event) {
        if (event.persisted)
            each('form[data-busy]', function (form) { showBusy(form, false); });
    });
})();
