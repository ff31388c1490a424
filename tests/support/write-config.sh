# The config.ini of a deployment that runs against the demo portal, for the scripts that make
# one (tests/demo-run.sh, bench/startup.sh, tools/screenshots.sh). Source it, then:
#   kelp_write_config FILE BASE [comp=Kelp] [gamename=Kelp] [url=BASE/login.php] [version=49] [sign_key=]
# BASE is the portal's address (http://127.0.0.1:PORT): it serves the login page, the API, the
# cookie roots and the four buttons' page. An empty sign_key sends no statistics record.
kelp_write_config() {
  local file=$1 base=$2
  shift 2
  local comp=Kelp gamename=Kelp url=$base/login.php version=49 sign_key=
  local setting
  for setting in "$@"; do
    case $setting in
      comp=* | gamename=* | url=* | version=* | sign_key=*) local "$setting" ;;
      *)
        echo "kelp_write_config: unknown setting $setting" >&2
        return 1
        ;;
    esac
  done
  cat >"$file" <<INI
[cef]
login=0
ver=$version

[game]
comp=$comp
gameid=4667
gamename=$gamename
url=$url
channel=null
play=?do=entergame
ani1=ani1.html
ani2=ani2.html
home=$base/news.html
gonglue=$base/news.html
gift=$base/news.html
kefu=$base/news.html

[portal]
api=$base
root1=$base
root2=$base
sign_key=$sign_key

[net]
proxy=

[user]
name=
INI
}
