-- The packaged default database (MyDatabase.db), built at build time by
-- oru-dbseed. It holds the version-1 tables, written exactly as the app's
-- record mapping creates them, and the memory cards; the app adds the
-- later tables itself the first time it opens its copy.

CREATE TABLE IF NOT EXISTS Memory (_id INTEGER PRIMARY KEY AUTOINCREMENT, _title TEXT, _coverPath TEXT, _textContent TEXT, _audioPath TEXT, _amountChips INTEGER);
CREATE TABLE IF NOT EXISTS Chip (_id INTEGER PRIMARY KEY AUTOINCREMENT, _pos INTEGER, _groupId INTEGER);

INSERT INTO Memory (_id, _title, _coverPath, _textContent, _audioPath, _amountChips) VALUES
(1, '花海', 'Drawable/Memory/cover_1',
 '那是一片望不到边的花海，风一吹，花瓣就像浪一样起伏。我记得有人牵着我的手，在花丛中间慢慢地走。我们摘了一朵小小的白花，夹进了随身带着的笔记本里。那个人的脸我还想不起来，只记得他的笑声很轻。也许那本笔记本，现在还留在某个地方吧。',
 'Audio/Memory/memory_1', 4),
(2, '雨中的车站', 'Drawable/Memory/cover_2',
 '那天的雨下得很大，小小的车站里只剩下我一个人。屋檐上的水一串串落下来，把站台的灯光都打碎了。我抱着膝盖数着经过的列车，一直在等一个说好要来的人。最后来的是一把蓝色的伞，和一句气喘吁吁的“对不起，我来晚了”。',
 'Audio/Memory/memory_2', 4),
(3, '灯塔', 'Drawable/Memory/cover_3',
 '海边有一座白色的灯塔，每到夜里就会一圈一圈地转着光。我常常坐在礁石上，看那束光扫过黑色的海面。守塔的老爷爷说，灯塔是为了让迷路的船找到回家的方向。那时候我想，如果有一天我也迷路了，会不会也有一束光来找我。',
 'Audio/Memory/memory_3', 1),
(4, '下雪天', 'Drawable/Memory/cover_4',
 '醒来的时候，窗外已经是白茫茫的一片。我穿着厚厚的外套跑出门，在雪地上踩出一串歪歪扭扭的脚印。我们堆了一个圆滚滚的雪人，还用树枝给它做了手臂。雪落在睫毛上，冰冰凉凉的，可是心里却是暖的。',
 'Audio/Memory/memory_4', 4),
(5, '八音盒', 'Drawable/Memory/cover_5',
 '书架最上层放着一个木头做的八音盒。拧紧发条之后，里面的小人就会踮着脚转圈。那首曲子我听了很多很多遍，却一直不知道它叫什么名字。现在只要一闭上眼睛，那段旋律就会在耳边响起来。',
 'Audio/Memory/memory_5', 1),
(6, '夏日祭', 'Drawable/Memory/cover_6',
 '夏日祭的晚上，街道两边挂满了红色的灯笼。我穿着新做的浴衣，手里拿着一串甜甜的苹果糖。人群里太挤了，我差点走丢，是有人一直拉着我的袖子。烟花在头顶炸开的那一刻，我好像听见他说了一句什么，可惜声音被盖住了。',
 'Audio/Memory/memory_6', 4),
(7, '一封信', 'Drawable/Memory/cover_7',
 '抽屉的最深处，藏着一封没有寄出去的信。信封已经有些发黄，上面只写着“给未来的我”。我记得写信的那天下着小雨，我一边写一边偷偷地笑。信里到底写了什么呢？等我把所有的回忆都找回来，大概就能知道了。',
 'Audio/Memory/memory_7', 1);
