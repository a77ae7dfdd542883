// The top-level windows: listed with their clients, bounds, owners and layers, or located again.
#include "platform/x11/windows/window_list.h"

#include <algorithm>
#include <span>

#include "platform/x11/connection/xcb_reply.h"
#include "platform/x11/windows/client_pid.h"
#include "platform/x11/windows/window_layer.h"

namespace kelm::platform::x11 {

namespace {

// How many atoms of a window's type and state lists are read.
constexpr std::uint32_t kAtomListLength = 32;

// What a listing reads of a client: its place and size, its type and state, and its owner.
// For the children of a frame these requests travel with the question which of them is the
// client, so that reading them costs no round trip of its own; the answers for the others are
// dropped. A frame's children are few, while a desktop has many root children that are never
// listed (unmapped or input-only), and each request asked for nothing costs the server about a
// quarter of a round trip: root children are not asked ahead.
struct ClientQuery {
    xcb_translate_coordinates_cookie_t origin{};
    xcb_get_geometry_cookie_t size{};
    xcb_get_property_cookie_t types{};
    xcb_get_property_cookie_t states{};
    OwnerQuery owner;
    // Of a client inside a frame only: its visual (a root's child's own came with the listing).
    std::optional<xcb_get_window_attributes_cookie_t> attributes;
};

enum class Place { ownFrame, inFrame };

ClientQuery askClient(const Connection& connection, xcb_window_t window, Place place) {
    xcb_connection_t* c = connection.get();
    return {xcb_translate_coordinates(c, window, connection.root(), 0, 0),
            xcb_get_geometry(c, window),
            xcb_get_property(c, 0, window, connection.atom(Atom::netWmWindowType), XCB_ATOM_ATOM, 0,
                             kAtomListLength),
            xcb_get_property(c, 0, window, connection.atom(Atom::netWmState), XCB_ATOM_ATOM, 0,
                             kAtomListLength),
            askOwner(connection, window),
            place == Place::inFrame ? std::optional(xcb_get_window_attributes(c, window))
                                    : std::nullopt};
}

void discard(const Connection& connection, const ClientQuery& query) {
    xcb_connection_t* c = connection.get();
    xcb_discard_reply(c, query.origin.sequence);
    xcb_discard_reply(c, query.size.sequence);
    xcb_discard_reply(c, query.types.sequence);
    xcb_discard_reply(c, query.states.sequence);
    discard(connection, query.owner);
    if (query.attributes) {
        xcb_discard_reply(c, query.attributes->sequence);
    }
}

using Searched = Connection::ClientHint::Searched;

// A client's facts asked with its frame's, where the last listing found it: its facts, and
// whether each of the frame's children it knew is a client, which tells whether it still is
// the one a search would find. Of a window that a search found to be its own client although it
// has children, the windows below it that the search read are read again: their children, and
// whether any of those is a client now.
struct Ahead {
    xcb_window_t client = 0;
    std::vector<xcb_window_t> frameChildren;
    std::vector<xcb_get_property_cookie_t> states;
    ClientQuery facts;
    std::vector<Searched> searched;
    std::vector<xcb_query_tree_cookie_t> trees;                          // one per searched
    std::vector<std::vector<xcb_get_property_cookie_t>> searchedStates;  // of their children
};

struct Candidate {
    xcb_window_t frame = 0;
    xcb_window_t client = 0;
    xcb_get_geometry_reply_t frameGeometry{};
    xcb_visualid_t visual = 0;
    bool overrideRedirect = false;
    bool viewable = false;
    bool managed = false;                // the frame itself carries WM_STATE
    std::vector<xcb_window_t> children;  // the frame's, where the client is looked for first
    // The client's facts when they were asked ahead: with the search, when the client was found
    // right under the frame, or before it, when the window is plainly its own client.
    std::optional<ClientQuery> below;
    std::optional<Ahead> ahead;
    std::vector<Searched> searched;  // what a search found no client in, for the next listing
};

// A window that a manager manages or that has no children is its own client; below any other,
// the client is looked for. Bypassing the manager tells nothing: some managers (fluxbox, i3)
// make their frames override-redirect, and only a client below tells such a frame from a menu.
bool plainlyOwnClient(const Candidate& candidate) {
    return candidate.managed || candidate.children.empty();
}

std::span<const xcb_atom_t> atoms(const xcb_get_property_reply_t* answer) {
    if (answer == nullptr || answer->format != 32) {
        return {};
    }
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(answer)) / 4;
    return {static_cast<const xcb_atom_t*>(xcb_get_property_value(answer)), count};
}

xcb_get_property_cookie_t askWmState(xcb_connection_t* c, const Connection& connection,
                                     xcb_window_t window) {
    return xcb_get_property(c, 0, window, connection.atom(Atom::wmState), XCB_GET_PROPERTY_TYPE_ANY,
                            0, 0);
}

std::vector<xcb_window_t> childrenOf(const xcb_query_tree_reply_t* tree) {
    if (tree == nullptr) {
        return {};
    }
    const xcb_window_t* first = xcb_query_tree_children(tree);
    return {first, first + xcb_query_tree_children_length(tree)};
}

bool hasProperty(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    auto answer = reply(c, xcb_get_property_reply, cookie);
    return answer && answer->type != XCB_ATOM_NONE;
}

// What a listing reads of a root's child beyond whether it shows: its place and depth, whether
// it is a client itself, and its children, among which the client is looked for first.
struct FrameQuery {
    xcb_get_geometry_cookie_t geometry{};
    xcb_get_property_cookie_t wmState{};
    xcb_query_tree_cookie_t below{};
};

FrameQuery askFrame(const Connection& connection, xcb_window_t window) {
    xcb_connection_t* c = connection.get();
    return {xcb_get_geometry(c, window), askWmState(c, connection, window),
            xcb_query_tree(c, window)};
}

// Asks the facts of the client the last listing found for a root's child.
Ahead askAhead(const Connection& connection, const Connection::ClientHint& hint) {
    xcb_connection_t* c = connection.get();
    Ahead ahead{hint.client, hint.frameChildren, {}, {}, hint.searched, {}, {}};
    for (const xcb_window_t child : hint.frameChildren) {
        ahead.states.push_back(askWmState(c, connection, child));
    }
    for (const Searched& searched : hint.searched) {
        ahead.trees.push_back(xcb_query_tree(c, searched.window));
        auto& states = ahead.searchedStates.emplace_back();
        for (const xcb_window_t child : searched.children) {
            states.push_back(askWmState(c, connection, child));
        }
    }
    ahead.facts = askClient(connection, hint.client,
                            hint.client == hint.frame ? Place::ownFrame : Place::inFrame);
    return ahead;
}

void discard(const Connection& connection, const Ahead& ahead) {
    xcb_connection_t* c = connection.get();
    for (const xcb_get_property_cookie_t state : ahead.states) {
        xcb_discard_reply(c, state.sequence);
    }
    for (std::size_t k = 0; k < ahead.trees.size(); ++k) {
        xcb_discard_reply(c, ahead.trees[k].sequence);
        for (const xcb_get_property_cookie_t state : ahead.searchedStates[k]) {
            xcb_discard_reply(c, state.sequence);
        }
    }
    discard(connection, ahead.facts);
}

// Whether the windows a search found no client in are as it found them: the same children, none
// of them a client now. Every answer is read, so that none is left waiting in the connection.
bool searchedAsBefore(xcb_connection_t* c, const Ahead& ahead) {
    bool same = true;
    for (std::size_t k = 0; k < ahead.trees.size(); ++k) {
        const auto tree = reply(c, xcb_query_tree_reply, ahead.trees[k]);
        same = same && tree && childrenOf(tree.get()) == ahead.searched[k].children;
        for (const xcb_get_property_cookie_t state : ahead.searchedStates[k]) {
            same = !hasProperty(c, state) && same;
        }
    }
    return same;
}

// Takes a client's facts asked ahead where a search would find the same client now, and
// drops them elsewhere. Right under a frame, the search takes the first child marked as a
// client.
void settleAhead(const Connection& connection, Candidate& candidate) {
    if (!candidate.ahead) {
        return;
    }
    xcb_connection_t* c = connection.get();
    Ahead& ahead = *candidate.ahead;
    std::optional<xcb_window_t> first;
    // Every answer is read, so that none is left waiting in the connection.
    for (std::size_t k = 0; k < ahead.states.size(); ++k) {
        if (hasProperty(c, ahead.states[k]) && !first) {
            first = ahead.frameChildren[k];
        }
    }
    const bool own = plainlyOwnClient(candidate);
    const bool searchedSame = searchedAsBefore(c, ahead);
    // A window the search found to be its own client, with children, still is where none of
    // the windows it read has changed.
    const bool same =
        ahead.client == candidate.frame
            ? own || (!ahead.frameChildren.empty() && candidate.children == ahead.frameChildren &&
                      !first && searchedSame)
            : !own && candidate.children == ahead.frameChildren && first == ahead.client;
    if (same) {
        candidate.client = ahead.client;
        candidate.below = ahead.facts;
        if (!own) {
            candidate.searched = std::move(ahead.searched);
        }
    } else {
        discard(connection, ahead.facts);
    }
    candidate.ahead.reset();
}

// Where this listing found each client, for the next one to ask ahead: a window that is its
// own client (with what the search read below it, where it searched), or a client right under
// its frame.
void keepHints(const Connection& connection, const std::vector<Candidate>& candidates) {
    std::vector<Connection::ClientHint> hints;
    for (const Candidate& candidate : candidates) {
        if (candidate.client == candidate.frame && plainlyOwnClient(candidate)) {
            hints.push_back({candidate.frame, candidate.client, {}, {}});
        } else if (candidate.client == candidate.frame) {
            hints.push_back(
                {candidate.frame, candidate.client, candidate.children, candidate.searched});
        } else if (std::find(candidate.children.begin(), candidate.children.end(),
                             candidate.client) != candidate.children.end()) {
            hints.push_back({candidate.frame, candidate.client, candidate.children, {}});
        }
    }
    std::sort(hints.begin(), hints.end(),
              [](const auto& a, const auto& b) { return a.frame < b.frame; });
    connection.keepClientHints(std::move(hints));
}

// The root's children that can show something, bottom to top, with their frame facts. Their
// own children are asked in the same round trip: under a reparenting manager the clients are
// there. A desktop keeps windows of its own that never show (a Wayland compositor's X server
// a few, a desktop shell dozens); when only what is on screen is listed, those that showed
// nothing last time are asked only whether they show now, and the rest of their facts follow
// in a round trip of its own in the rare case that one does.
std::vector<Candidate> rootChildren(const Connection& connection, bool onScreenOnly) {
    xcb_connection_t* c = connection.get();
    auto tree = reply(c, xcb_query_tree_reply, xcb_query_tree(c, connection.root()));
    if (!tree) {
        return {};
    }
    const std::span<const xcb_window_t> children(
        xcb_query_tree_children(tree.get()),
        static_cast<std::size_t>(xcb_query_tree_children_length(tree.get())));
    const std::vector<xcb_window_t> hidden =
        onScreenOnly ? connection.hiddenRootChildren() : std::vector<xcb_window_t>{};
    const std::vector<Connection::ClientHint> hints = connection.clientHints();
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    std::vector<std::optional<FrameQuery>> frames(children.size());
    std::vector<std::optional<Ahead>> ahead(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        attributes.push_back(xcb_get_window_attributes(c, children[i]));
        if (!std::binary_search(hidden.begin(), hidden.end(), children[i])) {
            frames[i] = askFrame(connection, children[i]);
            const auto hint = std::lower_bound(
                hints.begin(), hints.end(), children[i],
                [](const Connection::ClientHint& h, xcb_window_t w) { return h.frame < w; });
            if (hint != hints.end() && hint->frame == children[i]) {
                ahead[i] = askAhead(connection, *hint);
            }
        }
    }
    std::vector<Reply<xcb_get_window_attributes_reply_t>> answers;
    std::vector<xcb_window_t> hiddenNow;
    for (std::size_t i = 0; i < children.size(); ++i) {
        auto a = reply(c, xcb_get_window_attributes_reply, attributes[i]);
        const bool shows = a && a->_class != XCB_WINDOW_CLASS_INPUT_ONLY &&
                           (!onScreenOnly || a->map_state == XCB_MAP_STATE_VIEWABLE);
        if (a && !shows) {
            hiddenNow.push_back(children[i]);
        } else if (shows && !frames[i]) {
            frames[i] = askFrame(connection, children[i]);  // hidden last time
        }
        answers.push_back(std::move(a));
    }
    if (onScreenOnly) {
        std::sort(hiddenNow.begin(), hiddenNow.end());
        connection.keepHiddenRootChildren(std::move(hiddenNow));
    }
    std::vector<Candidate> result;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (!frames[i]) {
            continue;
        }
        // Every answer is read, so that none is left waiting in the connection.
        auto g = reply(c, xcb_get_geometry_reply, frames[i]->geometry);
        const bool managed = hasProperty(c, frames[i]->wmState);
        auto subtree = reply(c, xcb_query_tree_reply, frames[i]->below);
        const auto& a = answers[i];
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        if (!a || !g || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY || (onScreenOnly && !viewable)) {
            if (ahead[i]) {
                discard(connection, *ahead[i]);
            }
            continue;
        }
        result.push_back({children[i], children[i], *g, a->visual, a->override_redirect != 0,
                          viewable, managed, childrenOf(subtree.get()), std::nullopt,
                          std::move(ahead[i]), std::vector<Searched>{}});
    }
    return result;
}

// How deep below a root's child the client is looked for: right under the frame (metacity,
// mutter, weston, openbox), under a wrapper inside the frame (KWin), or one level further.
constexpr int kClientDepth = 3;

// Under a reparenting window manager the root's children are frames; the client window, the
// one marked with WM_STATE, sits below, and the first one found level by level is taken.
// Windows without such a descendant are their own clients (there is no window manager, or the
// window bypasses it, as menus and tooltips do). Each level costs two round trips, asked for every
// frame at once; the first level's children came with the frames.
void findClients(const Connection& connection, std::vector<Candidate>& candidates) {
    xcb_connection_t* c = connection.get();
    // Per candidate, the windows of the level searched now.
    std::vector<std::vector<xcb_window_t>> level(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!plainlyOwnClient(candidates[i]) && !candidates[i].below) {
            level[i] = {candidates[i].frame};
        }
    }
    for (int depth = 0; depth < kClientDepth; ++depth) {
        if (std::all_of(level.begin(), level.end(), [](const auto& l) { return l.empty(); })) {
            return;
        }
        std::vector<std::vector<xcb_window_t>> below(candidates.size());
        if (depth == 0) {
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                if (!level[i].empty()) {
                    below[i] = candidates[i].children;
                }
            }
        } else {
            std::vector<std::vector<xcb_query_tree_cookie_t>> trees(candidates.size());
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                for (const xcb_window_t window : level[i]) {
                    trees[i].push_back(xcb_query_tree(c, window));
                }
            }
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                for (std::size_t k = 0; k < trees[i].size(); ++k) {
                    const auto tree = reply(c, xcb_query_tree_reply, trees[i][k]);
                    auto found = childrenOf(tree.get());
                    below[i].insert(below[i].end(), found.begin(), found.end());
                    candidates[i].searched.push_back({level[i][k], std::move(found)});
                }
            }
        }
        // Right under the frame, where nearly every manager puts it, the client's facts are
        // asked with the question which window it is.
        std::vector<std::vector<xcb_get_property_cookie_t>> states(candidates.size());
        std::vector<std::vector<ClientQuery>> facts(candidates.size());
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            for (const xcb_window_t window : below[i]) {
                states[i].push_back(askWmState(c, connection, window));
                if (depth == 0) {
                    facts[i].push_back(askClient(connection, window, Place::inFrame));
                }
            }
        }
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            for (std::size_t k = 0; k < below[i].size(); ++k) {
                // Every answer is read, so that none is left waiting in the connection.
                const bool first =
                    hasProperty(c, states[i][k]) && candidates[i].client == candidates[i].frame;
                if (first) {
                    candidates[i].client = below[i][k];
                }
                if (first && depth == 0) {
                    candidates[i].below = facts[i][k];
                } else if (depth == 0) {
                    discard(connection, facts[i][k]);
                }
            }
            if (candidates[i].client != candidates[i].frame) {
                below[i].clear();  // found: nothing deeper to search
            }
        }
        level = std::move(below);
    }
}

}  // namespace

std::vector<TopLevel> listWindows(const Connection& connection, bool onScreenOnly) {
    xcb_connection_t* c = connection.get();
    std::vector<Candidate> candidates = rootChildren(connection, onScreenOnly);
    // Where the tree is as the last listing found it, the clients' facts came with the frames'.
    for (Candidate& candidate : candidates) {
        settleAhead(connection, candidate);
    }
    // A window with nothing below it and a client on the root are their own clients: their
    // facts travel with the search for the others' clients rather than in a round trip after it.
    for (Candidate& candidate : candidates) {
        if (!candidate.below && plainlyOwnClient(candidate)) {
            candidate.below = askClient(connection, candidate.frame, Place::ownFrame);
        }
    }
    findClients(connection, candidates);
    keepHints(connection, candidates);

    // The facts of each client, where they were not asked ahead.
    std::vector<ClientQuery> queries;
    for (const Candidate& candidate : candidates) {
        queries.push_back(candidate.below
                              ? *candidate.below
                              : askClient(connection, candidate.client,
                                          candidate.client == candidate.frame ? Place::ownFrame
                                                                              : Place::inFrame));
    }

    std::vector<TopLevel> windows;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto origin = reply(c, xcb_translate_coordinates_reply, queries[i].origin);
        auto size = reply(c, xcb_get_geometry_reply, queries[i].size);
        auto type = reply(c, xcb_get_property_reply, queries[i].types);
        auto state = reply(c, xcb_get_property_reply, queries[i].states);
        const auto pid = owner(connection, queries[i].owner);
        auto attributes = queries[i].attributes
                              ? reply(c, xcb_get_window_attributes_reply, *queries[i].attributes)
                              : nullptr;
        if (!origin || !size) {
            continue;  // gone since we listed it
        }
        const Candidate& candidate = candidates[i];
        TopLevel window;
        window.id = candidate.client;
        window.frame = candidate.frame;
        window.bounds = {static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
                         static_cast<double>(size->width), static_cast<double>(size->height)};
        window.frameX = candidate.frameGeometry.x;
        window.frameY = candidate.frameGeometry.y;
        window.frameBorder = candidate.frameGeometry.border_width;
        window.frameWidth = candidate.frameGeometry.width;
        window.frameHeight = candidate.frameGeometry.height;
        window.depth = candidate.frameGeometry.depth;
        window.visual = candidate.visual;
        window.clientDepth = size->depth;
        window.clientVisual = attributes ? attributes->visual : candidate.visual;
        window.clientBorder = size->border_width;
        const auto typeList = atoms(type.get());
        // The client's own flag: a frame that bypasses the manager holds a managed client.
        const bool overrideRedirect =
            attributes ? attributes->override_redirect != 0 : candidate.overrideRedirect;
        window.layer = windowLayer(connection, typeList, atoms(state.get()), overrideRedirect);
        window.desktop = std::find(typeList.begin(), typeList.end(),
                                   connection.atom(Atom::typeDesktop)) != typeList.end();
        window.pid = pid;
        window.viewable = candidate.viewable;
        windows.push_back(window);
    }
    std::reverse(windows.begin(), windows.end());
    return windows;
}

std::optional<std::vector<TopLevel>> locateAgain(const Connection& connection,
                                                 const std::vector<TopLevel>& listed) {
    xcb_connection_t* c = connection.get();
    struct Query {
        xcb_query_tree_cookie_t parent;
        xcb_get_window_attributes_cookie_t frameAttributes;
        xcb_get_geometry_cookie_t frameGeometry;
        xcb_translate_coordinates_cookie_t origin;
        xcb_get_geometry_cookie_t size;
    };
    const auto stacking = xcb_query_tree(c, connection.root());
    std::vector<Query> queries;
    for (const TopLevel& window : listed) {
        queries.push_back({xcb_query_tree(c, window.id), xcb_get_window_attributes(c, window.frame),
                           xcb_get_geometry(c, window.frame),
                           xcb_translate_coordinates(c, window.id, connection.root(), 0, 0),
                           xcb_get_geometry(c, window.id)});
    }
    const auto tree = reply(c, xcb_query_tree_reply, stacking);
    const auto children = childrenOf(tree.get());
    bool placed = tree != nullptr;
    std::vector<std::pair<std::size_t, TopLevel>> found;  // by place in the stacking order
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // Every answer is read, so that none is left waiting in the connection.
        const auto parent = reply(c, xcb_query_tree_reply, queries[i].parent);
        const auto attributes =
            reply(c, xcb_get_window_attributes_reply, queries[i].frameAttributes);
        const auto frame = reply(c, xcb_get_geometry_reply, queries[i].frameGeometry);
        const auto origin = reply(c, xcb_translate_coordinates_reply, queries[i].origin);
        const auto size = reply(c, xcb_get_geometry_reply, queries[i].size);
        if (!placed || !parent || !attributes || !frame || !origin || !size) {
            continue;  // gone: a listing would leave it out too
        }
        TopLevel window = listed[i];
        const xcb_window_t above = window.id == window.frame ? connection.root() : window.frame;
        const auto at = std::find(children.begin(), children.end(), window.frame);
        if (parent->parent != above || at == children.end()) {
            placed = false;  // reparented since: only a listing can tell what it is now
            continue;
        }
        if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
            continue;
        }
        window.bounds = {static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
                         static_cast<double>(size->width), static_cast<double>(size->height)};
        window.frameX = frame->x;
        window.frameY = frame->y;
        window.frameBorder = frame->border_width;
        window.frameWidth = frame->width;
        window.frameHeight = frame->height;
        window.depth = frame->depth;
        window.visual = attributes->visual;
        window.clientDepth = size->depth;
        window.clientBorder = size->border_width;
        window.viewable = true;
        found.emplace_back(static_cast<std::size_t>(at - children.begin()), window);
    }
    if (!placed) {
        return std::nullopt;
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TopLevel> bottomToTop;
    for (auto& [place, window] : found) {
        bottomToTop.push_back(std::move(window));
    }
    return bottomToTop;
}

}  // namespace kelm::platform::x11
