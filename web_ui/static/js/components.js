// The component trees of the component pages. Each drawn component keeps its state ("install",
// "remove" or "leave") in the hidden field "<product id>_<component id>"; "product_list" and
// "<product id>_components" name the products and components that were drawn.
'use strict';

var componentTexts = {};

function readComponentTexts() {
    var spans = document.querySelectorAll('#component_texts [data-text]');
    for (var i = 0; i < spans.length; ++i)
        componentTexts[spans[i].getAttribute('data-text')] = spans[i].textContent;
}

// Texts of the configuration come as HTML; ids are needed as the back end wrote them.
function decodeHtml(html) {
    var text = html.replace(/<br>/g, '');
    return new DOMParser().parseFromString('<!DOCTYPE html><body>' + text, 'text/html').body.textContent;
}

// One word of a blank-separated list, quoted when the server would otherwise cut it.
function quoteWord(word) {
    if (word !== '' && !/[\s'"]/.test(word.charAt(0)) && !/\s/.test(word))
        return word;
    return '"' + word.replace(/[\\"]/g, '\\$&') + '"';
}

function element(tag, className) {
    var node = document.createElement(tag);
    if (className)
        node.className = className;
    return node;
}

function hiddenField(parent, name, value) {
    var field = element('input');
    field.type = 'hidden';
    field.name = name;
    field.value = value;
    parent.appendChild(field);
    return field;
}

function addOption(select, value, text, disabled) {
    var option = element('option');
    option.value = value;
    option.textContent = text;
    option.disabled = !!disabled;
    select.appendChild(option);
}

function ComponentPage(config, updateMode, updateByDefault) {
    this.updateMode = updateMode;
    this.updateByDefault = updateByDefault;
    this.radioCount = 0;
    var productIds = [];
    var container = document.getElementById('products_tree');
    for (var key in config) {
        if (!Object.prototype.hasOwnProperty.call(config, key))
            continue;
        var productId = decodeHtml(key);
        productIds.push(quoteWord(productId));
        container.appendChild(this.drawProduct(productId, config[key]));
    }
    document.getElementById('product_list').value = productIds.join(' ');
}

ComponentPage.prototype.startState = function (item) {
    if (item.markedForInstall && (this.updateByDefault || !item.installed))
        return 'install';
    return item.markedForRemove ? 'remove' : 'leave';
};

ComponentPage.prototype.drawProduct = function (productId, product) {
    var box = element('div', 'product-box');
    var heading = element('h2', 'product-name');
    heading.innerHTML = product.name;
    // Names and descriptions of the source keep their own direction in a page of the other one.
    heading.dir = 'auto';
    box.appendChild(heading);
    this.product = {
        id: productId,
        view: this.updateMode ? 'update' : product.uninstall ? 'menu' : 'check',
        components: [],
        fields: box
    };
    if (this.product.view === 'check')
        box.appendChild(this.onlyNotInstalledBox(this.product));
    var tree = element('ul', 'component-tree');
    this.drawItems(product.components, tree, null);
    box.appendChild(tree);
    hiddenField(box, productId + '_components',
                this.product.components.map(function (c) { return quoteWord(c.id); }).join(' '));
    return box;
};

// The box that hides installed components of a product without uninstall support.
ComponentPage.prototype.onlyNotInstalledBox = function (product) {
    var label = element('label', 'only-not-installed');
    var box = element('input');
    box.type = 'checkbox';
    box.checked = true;
    box.addEventListener('change', function () {
        product.components.forEach(function (c) {
            if (c.installed)
                c.row.style.display = box.checked ? 'none' : '';
        });
    });
    label.appendChild(box);
    label.appendChild(document.createTextNode(' ' + componentTexts.only_installed));
    product.hideInstalled = box;
    return label;
};

// Draws the items into the list; returns the components drawn.
ComponentPage.prototype.drawItems = function (items, list, group) {
    var drawn = [];
    for (var i = 0; i < items.length; ++i) {
        var node = items[i].type === 'component' ? this.drawComponent(items[i], group)
                                                 : this.drawGroup(items[i], group);
        if (!node)
            continue;
        list.appendChild(node.row);
        drawn.push(node);
    }
    return drawn;
};

ComponentPage.prototype.isDrawn = function (item) {
    return !this.updateMode || item.action === 'update' || item.action === 'upgrade' || item.markedForInstall;
};

ComponentPage.prototype.drawComponent = function (item, group) {
    if (!this.isDrawn(item))
        return null;
    var product = this.product;
    var c = {
        kind: 'component',
        id: decodeHtml(item.id),
        action: item.action,
        installed: item.installed,
        required: item.required,
        uninstallSupport: item.uninstallSupport,
        state: this.startState(item),
        group: group,
        view: product.view
    };
    c.row = element('li', 'component');
    var status = element('img', 'status');
    status.src = !c.installed ? '/images/not-installed.png'
        : c.action === 'upgrade' ? '/images/mixed.png' : '/images/installed.png';
    status.alt = '';
    c.row.appendChild(status);
    c.control = this.componentControl(c, product);
    c.row.appendChild(c.control);
    var name = element('label', 'component-name');
    name.innerHTML = item.name;
    name.dir = 'auto';
    c.row.appendChild(name);
    c.marker = element('span', 'component-marker');
    c.row.appendChild(c.marker);
    c.field = hiddenField(product.fields, product.id + '_' + c.id, c.state);
    if (product.view === 'check' && c.installed && product.hideInstalled)
        c.row.style.display = 'none';
    product.components.push(c);
    this.showState(c);
    return c;
};

function inRadioGroup(c) {
    return c.view !== 'update' && c.group !== null && c.group.kind === 'radiogroup';
}

ComponentPage.prototype.componentControl = function (c, product) {
    var page = this;
    if (inRadioGroup(c)) {
        var radio = element('input');
        radio.type = 'radio';
        radio.name = c.group.radioName;
        radio.addEventListener('change', function () { page.selectAlternative(c); });
        c.locked = c.required;
        radio.disabled = c.locked;
        return radio;
    }
    if (product.view === 'menu') {
        var select = element('select', 'component-action');
        addOption(select, 'install', componentTexts.to_install);
        if (c.installed) {
            addOption(select, 'leave', componentTexts.leave_installed);
            if (c.uninstallSupport)
                addOption(select, 'remove', componentTexts.remove);
            else
                addOption(select, 'not-supported', componentTexts.not_supported, true);
        } else {
            addOption(select, 'leave', componentTexts.do_not_install);
        }
        c.locked = c.required;
        select.disabled = c.locked;
        select.addEventListener('change', function () { page.setState(c, select.value); });
        return select;
    }
    var box = element('input');
    box.type = 'checkbox';
    c.locked = c.required || (product.view === 'check' && c.installed);
    box.disabled = c.locked;
    box.addEventListener('change', function () { page.setState(c, box.checked ? 'install' : 'leave'); });
    return box;
};

// Applies a state the rules allow; false when the component keeps its state.
ComponentPage.prototype.setState = function (c, state) {
    if (state === 'remove' && !c.installed)
        state = 'leave';
    if (state === 'remove' && !c.uninstallSupport) {
        this.showState(c);
        return false;
    }
    c.state = state;
    this.showState(c);
    for (var group = c.group; group; group = group.group)
        this.showGroup(group);
    return true;
};

ComponentPage.prototype.showState = function (c) {
    c.field.value = c.state;
    if (c.control.type === 'radio' || c.control.type === 'checkbox')
        c.control.checked = inRadioGroup(c) ? isChosen(c) : c.state === 'install';
    else
        c.control.value = c.state;
    c.marker.textContent = c.state === 'remove' ? componentTexts.to_be_removed
        : c.state === 'install' && !c.installed ? componentTexts.to_be_installed : '';
    c.row.className = 'component chosen-' + c.state;
};

// Installed and kept, or to be installed.
function isChosen(c) {
    return c.state === 'install' || (c.installed && c.state === 'leave');
}

function isChange(c) {
    return c.state === 'remove' || (c.state === 'install' && !(c.installed && c.action === 'up2date'));
}

ComponentPage.prototype.isSelected = function (c) {
    return this.updateMode ? c.state === 'install' : isChosen(c);
};

// The member of a radio group that stays or comes: the one to be installed, else an installed one.
function chosenAlternative(group) {
    var members = group.members;
    for (var i = 0; i < members.length; ++i)
        if (members[i].kind === 'component' && members[i].state === 'install')
            return members[i];
    for (var j = 0; j < members.length; ++j)
        if (members[j].kind === 'component' && isChosen(members[j]))
            return members[j];
    return null;
}

ComponentPage.prototype.selectAlternative = function (c) {
    var previous = chosenAlternative(c.group);
    if (previous && previous !== c)
        this.setState(previous, previous.installed && previous.uninstallSupport ? 'remove' : 'leave');
    this.setState(c, c.installed && c.action === 'up2date' ? 'leave' : 'install');
    showAlternative(c.group, c);
};

function showAlternative(group, chosen) {
    group.members.forEach(function (m) {
        if (m.kind === 'component')
            m.control.checked = m === chosen;
    });
}

ComponentPage.prototype.drawGroup = function (item, parent) {
    var group = {
        kind: item.type,
        view: this.product.view,
        name: item.name,
        group: parent,
        radioName: 'alternatives_' + (++this.radioCount)
    };
    group.row = element('li', 'component-group');
    var header = element('div', 'group-header');
    var toggle = element('img', 'group-toggle');
    toggle.alt = '';
    header.appendChild(toggle);
    group.row.appendChild(header);
    var list = element('ul', 'component-tree');
    group.list = list;
    group.members = this.drawItems(item.components, list, group);
    group.components = descendants(group);
    if (this.updateMode && group.components.length === 0)
        return null;
    group.control = this.groupControl(group);
    if (group.control)
        header.appendChild(group.control);
    var name = element('span', 'group-name');
    name.innerHTML = item.name;
    name.dir = 'auto';
    header.appendChild(name);
    group.hint = element('span', 'group-hint');
    header.appendChild(group.hint);
    group.row.appendChild(list);
    var expanded = group.components.some(isChange);
    var setExpanded = function (shown) {
        list.style.display = shown ? '' : 'none';
        toggle.src = shown ? '/images/collapse.gif' : '/images/expand.gif';
        group.row.setAttribute('data-expanded', shown ? 'yes' : 'no');
    };
    toggle.addEventListener('click', function () { setExpanded(list.style.display === 'none'); });
    setExpanded(expanded);
    this.showGroup(group);
    if (group.kind === 'radiogroup' && group.view !== 'update')
        showAlternative(group, chosenAlternative(group));
    return group;
};

function descendants(group) {
    var out = [];
    group.members.forEach(function (m) {
        if (m.kind === 'component')
            out.push(m);
        else
            out = out.concat(m.components);
    });
    return out;
}

// Sub-groups pass their choice to their members; a radio group is chosen through its members.
ComponentPage.prototype.groupControl = function (group) {
    if (group.kind === 'radiogroup' && group.view !== 'update')
        return null;
    var page = this;
    if (group.view === 'menu') {
        var select = element('select', 'group-action');
        addOption(select, '', '\u2014', true);
        addOption(select, 'install', componentTexts.to_install);
        addOption(select, 'remove', componentTexts.remove);
        addOption(select, 'leave', group.components.some(function (c) { return c.installed; })
            ? componentTexts.leave_installed : componentTexts.do_not_install);
        select.addEventListener('change', function () { page.setGroupState(group, select.value); });
        return select;
    }
    var box = element('input');
    box.type = 'checkbox';
    box.addEventListener('change', function () { page.setGroupState(group, box.checked ? 'install' : 'leave'); });
    return box;
};

ComponentPage.prototype.setGroupState = function (group, state) {
    var page = this;
    group.components.forEach(function (c) {
        if (c.locked || (state === 'install' && inRadioGroup(c)))
            return;
        page.setState(c, state);
    });
    group.components.forEach(function (c) {
        if (inRadioGroup(c))
            showAlternative(c.group, chosenAlternative(c.group));
    });
    this.showGroup(group);
};

ComponentPage.prototype.showGroup = function (group) {
    var page = this;
    var selected = group.components.filter(function (c) { return page.isSelected(c); }).length;
    group.hint.textContent = ' ' + componentTexts.group_hint.replace('#{selected}', selected)
                                                             .replace('#{total}', group.components.length);
    if (!group.control)
        return;
    var free = group.components.filter(function (c) { return !c.locked; });
    var states = free.map(function (c) { return c.state; });
    var same = states.length > 0 && states.every(function (s) { return s === states[0]; });
    group.control.disabled = free.length === 0;
    if (group.control.tagName === 'SELECT') {
        group.control.value = same ? states[0] : '';
    } else {
        group.control.checked = same && states[0] === 'install';
        group.control.indeterminate = !same && states.indexOf('install') >= 0;
    }
};

function drawComponentPage(config, updateMode, updateByDefault) {
    readComponentTexts();
    return new ComponentPage(config, updateMode, updateByDefault);
}

// The page holds its configuration as JSON and its modes in the tree's data attributes.
document.addEventListener('DOMContentLoaded', function () {
    var tree = document.getElementById('products_tree');
    drawComponentPage(JSON.parse(document.getElementById('products_config').textContent),
                      tree.getAttribute('data-update-mode') === 'true',
                      tree.getAttribute('data-update-by-default') === 'true');
});
