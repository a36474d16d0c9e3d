/*
 * Builds the account pages as UTF-8 HTML by placing escaped labels from a per-language table into
 * one shared page frame. Any language missing from the table gets the English labels. signedIn
 * adds one table row per session, with its label and UTC times, and a POST form to the language's
 * sign-out-everywhere path that carries the request token as a hidden field. signedOut shows only
 * the not-signed-in message.
 */
#include "account_page.h"

#include <QDateTime>
#include <QHash>

namespace AccountPage {

namespace {

// The labels of one language as UTF-8 literals, which text() decodes and escapes before use.
struct Texts
{
    const char *title;
    const char *user;
    const char *devices;
    const char *device;
    const char *signedInAt;
    const char *lastUsed;
    const char *signOutEverywhere;
    const char *notSignedIn;
};

const Texts &texts(const QString &language)
{
    // Built once on first use. Each language's entries follow the field order of Texts.
    static const QHash<QString, Texts> table{
        {QStringLiteral("en"),
         {"Account", "Signed in as", "Signed-in devices", "Device", "Signed in", "Last used", "Sign out everywhere",
          "You are not signed in. Open the account page from VELTRIDGE Download again."}},
        {QStringLiteral("zh"),
         {"账户", "当前用户", "已登录的设备", "设备", "登录时间", "最近使用", "在所有设备上退出登录",
          "您尚未登录。请从 VELTRIDGE Download 重新打开账户页面。"}},
        {QStringLiteral("ja"),
         {"アカウント", "ログイン中のユーザー", "ログイン中のデバイス", "デバイス", "ログイン日時", "最終使用",
          "すべてのデバイスからログアウト", "ログインしていません。VELTRIDGE Download からアカウントページを開き直してください。"}},
    };
    const auto found = table.constFind(language);
    // A language not in the table, such as "de", falls back to the English entry, which is always
    // present.
    return found != table.constEnd() ? *found : *table.constFind(QStringLiteral("en"));
}

QString text(const char *utf8)
{
    // Every label goes through HTML escaping, so no table text can add markup to the page.
    return QString::fromUtf8(utf8).toHtmlEscaped();
}

QString time(qint64 ms)
{
    // Milliseconds since the epoch, shown in UTC to the minute with a literal UTC suffix.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

QByteArray page(const QString &language, const Texts &t, const QString &body)
{
    // %2 appears twice, for the title and the heading. The multi-argument arg() substitutes in one
    // pass, so a percent sign inside body is not replaced again. body goes in unescaped, so
    // callers must escape it first.
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"%1\"><head><meta charset=\"utf-8\">"
                          "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>%2</title>"
                          "<style>body{font-family:sans-serif;max-width:48rem;margin:2rem auto;padding:0 1rem}"
                          "table{border-collapse:collapse;width:100%}td,th{text-align:left;padding:.4rem;"
                          "border-bottom:1px solid #ccc}</style></head><body><h1>%2</h1>%3</body></html>\n")
        .arg(language, text(t.title), body)
        .toUtf8();
}

} // namespace

QByteArray signedIn(const QString &language, const QString &userName, const QList<ServiceStore::Session> &sessions,
                    const QByteArray &requestToken)
{
    const Texts &t = texts(language);
    QString rows;
    // One row per session, in the order the store returned them. An empty list leaves the table
    // with only its header row.
    for (const ServiceStore::Session &session : sessions) {
        rows += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>")
                    .arg(session.label.toHtmlEscaped(), time(session.createdAt), time(session.lastUsed));
    }
    // The form's action repeats the page's language so the POST reaches the route installed for
    // that language. The token is inserted as Latin-1 text without escaping.
    const QString body =
        QStringLiteral("<p>%1: <strong id=\"user\">%2</strong></p><h2>%3</h2><table><tr><th>%4</th><th>%5</th><th>%6</th></tr>"
                       "%7</table><form method=\"post\" action=\"/%8/support/account/sign-out-everywhere\">"
                       "<input type=\"hidden\" name=\"request_token\" value=\"%9\">"
                       "<p><button type=\"submit\">%10</button></p></form>")
            .arg(text(t.user), userName.toHtmlEscaped(), text(t.devices), text(t.device), text(t.signedInAt),
                 text(t.lastUsed), rows, language, QString::fromLatin1(requestToken), text(t.signOutEverywhere));
    return page(language, t, body);
}

QByteArray signedOut(const QString &language)
{
    const Texts &t = texts(language);
    return page(language, t, QStringLiteral("<p>%1</p>").arg(text(t.notSignedIn)));
}

} // namespace AccountPage
